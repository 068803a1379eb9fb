// The preference store for hosts without CoreFoundation: one JSON object a domain, in
// $XDG_CONFIG_HOME/cfpreferences/D.json (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/cfpreferences/D.json (an absolute HOME). Every read goes to the file, which
// must be a regular file of at most kMaxStoreBytes; a set rewrites it beside the real file (a
// link to it resolved once) and renames it over, under that file's lock taken within
// kLockWait, keeping every other member's text and the file's mode, owner and group, and never
// touches a file it cannot parse. What it creates gets the owner's access whatever the umask. A
// run as root on a user's behalf does it all as that user.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "apple/substitute/objects.h"
#include "apple/substitute/preference_store.h"
#include "apple/substitute/store_json.h"
#include "apple/substitute/test_seam.h"
#include "runtime/deadline.h"
#include "runtime/descriptor.h"
#include "text/json_text.h"

namespace substitute {

namespace {

using runtime::Descriptor;

// How long a set waits for another writer's lock before it gives up and stores nothing: a
// writer stopped while holding it must not stop us for good. The pauses between tries grow
// from the first to the longest, which is also the most a waiting set lags a writer letting go.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{8};

const std::string& text_of(CFStringRef string) {
    return static_cast<const OpaqueCFString*>(object_of(string))->utf8;
}

bool is_current_user_any_host(CFStringRef user, CFStringRef host) {
    return user == kCFPreferencesCurrentUser && host == kCFPreferencesAnyHost;
}

std::string config_home() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
    return {};
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A run as root on a user's behalf (root with a user's HOME, or XDG_CONFIG_HOME) does the file
// work as that user, as `sudo -u` would: the user's uid, group and groups, for file access
// alone (the file-system ids), and back afterwards. So a link the user planted to a file or a
// folder only root may write leads nowhere, and what is made is the user's. A user whose
// identity cannot be taken gets no file work at all.
class ActingAsOwner {
public:
    ActingAsOwner() {
        if (geteuid() != 0) return;
        struct stat owner;
        if (!owner_of_config_home(owner) || owner.st_uid == 0) return;
        refused_ = true;
        // A user the system has no entry for has no group of their own: the overflow group, as
        // the kernel shows an id it cannot map, never the folder's (a setgid parent's group may
        // be one the user is not in).
        gid_t group = overflow_group();
        std::vector<gid_t> groups;
        std::vector<char> buffer(16384);
        passwd entry;
        passwd* found = nullptr;
        if (getpwuid_r(owner.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            group = found->pw_gid;
            int count = 64;
            for (int attempt = 0; attempt < 8; ++attempt) {
                groups.resize(static_cast<std::size_t>(count));
                const int wanted = count;
                if (getgrouplist(found->pw_name, group, groups.data(), &count) >= 0) {
                    groups.resize(static_cast<std::size_t>(count));
                    break;
                }
                if (count <= wanted) count = wanted * 2;
                groups.clear();  // a list never read whole is none: never zeros taken for groups
            }
        }
        if (groups.empty()) groups.push_back(group);
        const int had = getgroups(0, nullptr);
        if (had < 0) return;
        saved_groups_.resize(static_cast<std::size_t>(had));
        if (getgroups(had, saved_groups_.data()) != had || setgroups(groups.size(), groups.data()) != 0) return;
        groups_set_ = true;
        setfsgid(group);
        setfsuid(owner.st_uid);
        // Each call answers with the id it found; asking again tells whether it took.
        if (static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != group ||
            static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != owner.st_uid) {
            return;
        }
        acting_uid_ = owner.st_uid;
        acting_gid_ = group;
        refused_ = false;
    }
    ~ActingAsOwner() {
        if (!groups_set_) return;
        acting_uid_.reset();
        acting_gid_.reset();
        setfsuid(geteuid());
        setfsgid(getegid());
        (void)setgroups(saved_groups_.size(), saved_groups_.data());
    }
    ActingAsOwner(const ActingAsOwner&) = delete;
    ActingAsOwner& operator=(const ActingAsOwner&) = delete;

    bool refused() const { return refused_; }
    // Who the file system takes us for: the user acted for, else ourselves.
    static uid_t file_uid() { return acting_uid_.value_or(geteuid()); }
    static gid_t file_gid() { return acting_gid_.value_or(getegid()); }
    static bool acting() { return acting_uid_.has_value(); }

private:
    static gid_t overflow_group() {
        gid_t group = 65534;
        if (FILE* file = fopen("/proc/sys/kernel/overflowgid", "re")) {
            unsigned long read = 0;
            if (fscanf(file, "%lu", &read) == 1 && read > 0 && read < 65536) group = static_cast<gid_t>(read);
            fclose(file);
        }
        return group;
    }

    // Whose the store's folder tree is: the owner of XDG_CONFIG_HOME, else of HOME, or of the
    // nearest folder above it that exists.
    static bool owner_of_config_home(struct stat& owner) {
        const char* xdg = getenv("XDG_CONFIG_HOME");
        const char* home = getenv("HOME");
        std::string folder = xdg != nullptr && xdg[0] == '/' ? xdg : home != nullptr && home[0] == '/' ? home : "";
        while (!folder.empty()) {
            if (stat(folder.c_str(), &owner) == 0) return true;
            folder = folder_of(folder);
        }
        return false;
    }

    bool refused_ = false;
    bool groups_set_ = false;
    std::vector<gid_t> saved_groups_;
    static inline std::optional<uid_t> acting_uid_;
    static inline std::optional<gid_t> acting_gid_;
};

// What we create in a folder belongs to whoever owns the folder: a run as root with a user's
// HOME must leave that user's store as theirs.
void give_to_folder_owner(int fd, const std::string& folder) {
    struct stat parent;
    if (geteuid() == 0 && !ActingAsOwner::acting() && stat(folder.c_str(), &parent) == 0) {
        (void)fchown(fd, parent.st_uid, parent.st_gid);
    }
}

// Each missing folder is made 0700 whatever the umask. It is made under a umask that keeps the
// owner's bits: one that takes them leaves a folder we cannot even open to set its mode.
bool make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        const mode_t mask = umask(077);
        const bool made = mkdir(prefix.c_str(), 0700) == 0;
        const int error = errno;
        umask(mask);
        if (made) {
            const Descriptor created(open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (created.get() < 0 || fchmod(created.get(), 0700) != 0) return false;
            give_to_folder_owner(created.get(), folder_of(prefix));
        } else if (error != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) return true;
    }
}

// Nullopt when the file is missing; otherwise its bytes, or nullopt plus `unusable` when it
// cannot be read, is no regular file (a FIFO would block, a device never end) or is too large.
std::optional<std::string> read_file(const std::string& path, bool& unusable) {
    unusable = false;
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        unusable = errno != ENOENT;
        return std::nullopt;
    }
    struct stat status;
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<unsigned long long>(status.st_size) > kMaxStoreBytes) {
        unusable = true;
        return std::nullopt;
    }
    std::string bytes;
    std::vector<char> buffer(65536);  // not on the stack, whose limit the host sets
    for (;;) {
        ssize_t n = read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxStoreBytes) {  // it grew
            unusable = true;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer.data(), static_cast<size_t>(n));
    }
}

// The domain's members, viewing `text`, or nullopt when the file is missing, unusable or not
// an object.
std::optional<std::vector<StoredMember>> load_domain(const std::string& path, std::string& text,
                                                     bool& exists_but_unusable) {
    bool unusable = false;
    std::optional<std::string> bytes = read_file(path, unusable);
    exists_but_unusable = unusable;
    if (!bytes) return std::nullopt;
    text = std::move(*bytes);
    std::optional<std::vector<StoredMember>> members = parse_store(text);
    if (!members) exists_but_unusable = true;
    return members;
}

// The last member of that key, as a reader sees it.
const StoredMember* find_member(const std::vector<StoredMember>& members, const std::string& key) {
    const StoredMember* found = nullptr;
    for (const StoredMember& member : members) {
        if (member.key == key) found = &member;
    }
    return found;
}

bool write_whole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Temporary files are named ".<store>.XXXXXX.substitute-tmp", a form no person would choose.
constexpr std::string_view kTemporarySuffix = ".substitute-tmp";
constexpr int kRandomLength = 6;
// Older than this, a temporary file of ours is a killed writer's: a live one holds the lock.
constexpr time_t kStaleSeconds = 60;

// Built up in place: GCC 12 warns of an overlapping memcpy (-Wrestrict) in the release build of
// "." + std::string, where there is none.
std::string temporary_prefix(const std::string& path) {
    std::string prefix = ".";
    prefix += std::string_view(path).substr(path.rfind('/') + 1);
    prefix += '.';
    return prefix;
}

bool is_our_temporary(std::string_view name, const std::string& prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return false;
    return name.size() == prefix.size() + kRandomLength + kTemporarySuffix.size();
}

// A run killed between creating its temporary file and renaming it leaves the file behind.
// Only such files go: our name form, a regular file of our own, and old.
void sweep_stale_temporaries(const std::string& path) {
    const std::string prefix = temporary_prefix(path);
    DIR* listing = opendir(folder_of(path).c_str());
    if (listing == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (!is_our_temporary(entry->d_name, prefix)) continue;
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ActingAsOwner::file_uid() &&
            now - status.st_mtime > kStaleSeconds) {
            unlinkat(dirfd(listing), entry->d_name, 0);
        }
    }
    closedir(listing);
}

// Readers see the old file or the new one, never a part of either. The temporary file is
// made new (never a name that exists, never through a link) beside the real file, with the
// old file's mode, owner and group; where those cannot be kept, nothing is replaced.
void replace_file(const std::string& path, const std::string& bytes, const struct stat* old) {
    std::string temporary = folder_of(path) + "/" + temporary_prefix(path) + std::string(kRandomLength, 'X') +
                            std::string(kTemporarySuffix);
    Descriptor file(mkostemps(temporary.data(), static_cast<int>(kTemporarySuffix.size()), O_CLOEXEC));
    if (file.get() < 0) return;
    bool kept = fchmod(file.get(), old != nullptr ? old->st_mode & 07777 : 0600) == 0;
    if (old != nullptr && (old->st_uid != ActingAsOwner::file_uid() || old->st_gid != ActingAsOwner::file_gid())) {
        kept = kept && fchown(file.get(), old->st_uid, old->st_gid) == 0;
    } else if (old == nullptr) {
        give_to_folder_owner(file.get(), folder_of(path));
    }
    const bool written = kept && write_whole(file.get(), bytes) && fsync(file.get()) == 0;
    file.reset();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return;
    }
    // The rename itself lasts only once the folder is written out.
    const Descriptor folder(open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)fsync(folder.get());
}

// Opens the store's lock, made 0600 for the folder's owner when missing. Read-only: flock
// needs no more, so a lock file that a strict umask left read-only serves all the same. Never
// blocks: a lease on the file would hold a blocking open for the lease-break time.
Descriptor open_lock(const std::string& path) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    Descriptor lock(open(path.c_str(), flags));
    if (lock.get() < 0 && errno == ENOENT) {
        lock.adopt(open(path.c_str(), flags | O_CREAT | O_EXCL, 0600));
        if (lock.get() >= 0) {
            (void)fchmod(lock.get(), 0600);
            give_to_folder_owner(lock.get(), folder_of(path));
        }
    }
    return lock;
}

// Takes the lock within kLockWait: tries without blocking, pausing a little longer after each
// miss, so a writer that lets go hands the lock on within one pause. Another writer holding it
// (or a lease on it, or a rival creating it) is worth waiting for; any other failure is not.
Descriptor take_lock(const std::string& path) {
    const runtime::Deadline deadline = runtime::Deadline::after(kLockWait);
    std::chrono::milliseconds pause = kFirstLockPause;
    Descriptor lock;
    for (;;) {
        if (lock.get() < 0) lock = open_lock(path);
        if (lock.get() >= 0 && flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
        if ((errno != EWOULDBLOCK && errno != EEXIST && errno != EINTR) || !deadline.pause(pause)) {
            return Descriptor();
        }
        pause = std::min(pause * 2, kLongestLockPause);
    }
}

// Where the store really lives, resolved once: a link to it is followed, so the file it names
// is the one rewritten and the link stays, and every way to the file shares one lock. Empty
// when the link leads nowhere.
std::string real_store_path(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string real = resolved;
    free(resolved);
    return real;
}

}  // namespace

std::string preference_file(std::string_view domain) {
    const std::string home = config_home();
    if (home.empty()) return {};
    return home + "/cfpreferences/" + std::string(domain) + ".json";
}

namespace {

void set_value(const std::string& domain_name, const std::string& key, CFPropertyListRef value) {
    const ActingAsOwner owner;
    if (owner.refused()) return;
    const std::string named = preference_file(domain_name);
    if (named.empty() || !make_folders(folder_of(named))) return;
    const std::string path = real_store_path(named);
    if (path.empty()) return;
    // Held across read-modify-write, so a concurrent set of another key is not lost.
    const Descriptor lock = take_lock(path + ".lock");
    if (lock.get() < 0) return;
    sweep_stale_temporaries(path);
    bool unusable = false;
    std::string text;
    std::optional<std::vector<StoredMember>> members = load_domain(path, text, unusable);
    if (unusable) return;
    if (!members) members.emplace();
    struct stat status;
    const bool exists = stat(path.c_str(), &status) == 0;

    // The member keeps its place; any duplicates of its key go.
    std::vector<StoredMember> kept;
    std::optional<size_t> place;
    for (StoredMember& member : *members) {
        if (member.key == key) {
            if (!place) place = kept.size();
            continue;
        }
        kept.push_back(std::move(member));
    }
    const std::string key_text = text::json_string_of_bytes(key);
    const std::string value_text = value != nullptr ? json_text_of(describe(value)) : std::string();
    if (value != nullptr) {
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(place.value_or(kept.size())),
                    StoredMember{key, key_text, value_text});
    }
    replace_file(path, render_store(kept), exists ? &status : nullptr);
}

bool usable_domain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

PrefValue stored_preference(std::string_view domain, std::string_view key) {
    const ActingAsOwner owner;
    if (owner.refused()) return PrefValue::absent();
    bool unusable = false;
    std::string text;
    const std::optional<std::vector<StoredMember>> members =
        load_domain(preference_file(domain), text, unusable);
    if (!members) return PrefValue::absent();
    const StoredMember* member = find_member(*members, std::string(key));
    return member == nullptr ? PrefValue::absent() : value_of_text(member->value_text);
}

}  // namespace substitute

extern "C" {

const CFStringRef kCFPreferencesCurrentUser =
    new OpaqueCFString("kCFPreferencesCurrentUser", /*is_constant=*/true);
const CFStringRef kCFPreferencesAnyHost =
    new OpaqueCFString("kCFPreferencesAnyHost", /*is_constant=*/true);

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                         CFStringRef userName, CFStringRef hostName) {
    ++substitute::test_seam().counts.preference_reads;
    if (std::optional<substitute::PrefValue> scripted = substitute::test_seam().take_scripted_read()) {
        return substitute::make_value(*scripted);
    }
    const std::string& domain = substitute::text_of(applicationID);
    if (!substitute::is_current_user_any_host(userName, hostName) ||
        !substitute::usable_domain_name(domain)) {
        return nullptr;
    }
    return substitute::make_value(
        substitute::stored_preference(domain, substitute::text_of(key)));
}

void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID,
                           CFStringRef userName, CFStringRef hostName) {
    const std::string& domain = substitute::text_of(applicationID);
    if (!substitute::is_current_user_any_host(userName, hostName) ||
        !substitute::usable_domain_name(domain)) {
        return;
    }
    substitute::set_value(domain, substitute::text_of(key), value);
}

Boolean CFPreferencesAppSynchronize(CFStringRef) {
    return substitute::test_seam().synchronize_result();
}

}  // extern "C"

