// The preference store for hosts without CoreFoundation: one JSON object a domain, in
// $XDG_CONFIG_HOME/cfpreferences/D.json (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/cfpreferences/D.json (an absolute HOME). Every read goes to the file, which
// must be a regular file of at most kMaxStoreBytes; a set rewrites it beside the real file (a
// link to it followed) and renames it over, under that file's lock taken within kLockWait,
// keeping every other member's text and the file's mode, owner and group, and never touches a
// file it cannot parse. What it creates gets the owner's access whatever the umask. The way to
// the file is walked one step at a time (store_path.h), and everything is done from the folder
// the walk reached: a run that can pass file permissions works as the user whose tree it
// steps into.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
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
#include "apple/substitute/store_path.h"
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

// What a run as root makes in root's own folder belongs to whoever owns that folder, group and
// all; a run working as a user makes it as that user.
void give_to_folder_owner(int fd, int folder, const StoreIdentity& identity) {
    struct stat parent;
    if (geteuid() == 0 && !identity.acting() && fstat(folder, &parent) == 0) {
        (void)fchown(fd, parent.st_uid, parent.st_gid);
    }
}

// Nullopt when the file is missing; otherwise its bytes, or nullopt plus `unusable` when it
// cannot be read, is no regular file (a FIFO would block, a device never end) or is too large.
std::optional<std::string> read_file(const StorePlace& place, bool& unusable) {
    unusable = false;
    // The walk found no link here: one put here since is not followed.
    Descriptor file(openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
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
std::string temporary_prefix(const std::string& name) {
    std::string prefix = ".";
    prefix += name;
    prefix += '.';
    return prefix;
}

bool is_our_temporary(std::string_view name, const std::string& prefix) {
    if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return false;
    return name.size() == prefix.size() + kRandomLength + kTemporarySuffix.size();
}

// The store's folder opened for reading its entries and for fsync, which the walk's handle
// cannot do.
Descriptor listing_of(const StorePlace& place) {
    return Descriptor(openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A run killed between creating its temporary file and renaming it leaves the file behind.
// Only such files go: our name form, a regular file of our own, and old.
void sweep_stale_temporaries(const StorePlace& place) {
    const std::string prefix = temporary_prefix(place.name);
    Descriptor folder = listing_of(place);
    DIR* listing = folder.get() < 0 ? nullptr : fdopendir(folder.get());
    if (listing == nullptr) return;
    folder.release();  // the listing has it now
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (!is_our_temporary(entry->d_name, prefix)) continue;
        struct stat status;
        if (fstatat(dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == StoreIdentity::file_uid() &&
            now - status.st_mtime > kStaleSeconds) {
            unlinkat(dirfd(listing), entry->d_name, 0);
        }
    }
    closedir(listing);
}

// A new file of ours beside the store, under a name nobody has: made new, never through a link.
Descriptor make_temporary(const StorePlace& place, std::string& name) {
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kRandomLength];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return Descriptor();
        name = temporary_prefix(place.name);
        for (const unsigned char byte : random) name += kLetters[byte % kLetters.size()];
        name += kTemporarySuffix;
        Descriptor file(openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() >= 0 || errno != EEXIST) return file;
    }
    return Descriptor();
}

// Readers see the old file or the new one, never a part of either. The temporary file is
// made new beside the real file, with the old file's mode, owner and group; where those cannot
// be kept, nothing is replaced.
void replace_file(const StorePlace& place, const std::string& bytes, const struct stat* old,
                  const StoreIdentity& identity) {
    std::string temporary;
    Descriptor file = make_temporary(place, temporary);
    if (file.get() < 0) return;
    bool kept = fchmod(file.get(), old != nullptr ? old->st_mode & 07777 : 0600) == 0;
    if (old != nullptr && (old->st_uid != StoreIdentity::file_uid() || old->st_gid != StoreIdentity::file_gid())) {
        kept = kept && fchown(file.get(), old->st_uid, old->st_gid) == 0;
    } else if (old == nullptr) {
        give_to_folder_owner(file.get(), place.folder.get(), identity);
    }
    const bool written = kept && write_whole(file.get(), bytes) && fsync(file.get()) == 0;
    file.reset();
    const int folder = place.folder.get();
    if (!written || renameat(folder, temporary.c_str(), folder, place.name.c_str()) != 0) {
        unlinkat(folder, temporary.c_str(), 0);
        return;
    }
    // The rename itself lasts only once the folder is written out.
    const Descriptor listing = listing_of(place);
    if (listing.get() >= 0) (void)fsync(listing.get());
}

// Opens the store's lock, made 0600 for the folder's owner when missing. Read-only: flock
// needs no more, so a lock file that a strict umask left read-only serves all the same. Never
// blocks: a lease on the file would hold a blocking open for the lease-break time.
Descriptor open_lock(const StorePlace& place, const StoreIdentity& identity) {
    const std::string name = place.name + ".lock";
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    Descriptor lock(openat(place.folder.get(), name.c_str(), flags));
    if (lock.get() < 0 && errno == ENOENT) {
        test_seam().lock_found_missing();
        lock.adopt(openat(place.folder.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600));
        if (lock.get() >= 0) {
            (void)fchmod(lock.get(), 0600);
            give_to_folder_owner(lock.get(), place.folder.get(), identity);
        }
    }
    return lock;
}

// Takes the lock within kLockWait: tries without blocking, pausing a little longer after each
// miss, so a writer that lets go hands the lock on within one pause. Another writer holding it
// (or a lease on it, or a rival creating it) is worth waiting for; any other failure is not.
Descriptor take_lock(const StorePlace& place, const StoreIdentity& identity) {
    const runtime::Deadline deadline = runtime::Deadline::after(kLockWait, test_seam().lock_time());
    std::chrono::milliseconds pause = kFirstLockPause;
    Descriptor lock;
    for (;;) {
        if (lock.get() < 0) lock = open_lock(place, identity);
        if (lock.get() >= 0 && flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
        if ((errno != EWOULDBLOCK && errno != EEXIST && errno != EINTR) || !deadline.pause(pause)) {
            return Descriptor();
        }
        pause = std::min(pause * 2, kLongestLockPause);
    }
}

}  // namespace

std::string preference_file(std::string_view domain) {
    const std::string home = config_home();
    if (home.empty()) return {};
    return home + "/cfpreferences/" + std::string(domain) + ".json";
}

namespace {

// The store rewritten in the pass that reads it: every member as written, the member of `key`
// given `value_text` in its first place (or appended; or gone, when there is no value), its
// duplicates gone.
struct Rewrite {
    std::string_view key;
    std::string_view set_key_text, set_value_text;  // of the member set; no value: it goes
    std::string out = "{";
    bool placed = false;

    static void member(void* context, std::string_view key_text, std::string_view value_text) {
        auto& rewrite = *static_cast<Rewrite*>(context);
        if (key_is(key_text, rewrite.key)) {
            if (rewrite.placed || rewrite.set_value_text.empty()) {
                rewrite.placed = true;
                return;
            }
            rewrite.placed = true;
            key_text = rewrite.set_key_text;
            value_text = rewrite.set_value_text;
        }
        rewrite.add(key_text, value_text);
    }
    void add(std::string_view member_key, std::string_view member_value) {
        if (out.size() > 1) out += ',';
        out += member_key;
        out += ':';
        out += member_value;
    }
};

void set_value(const std::string& domain_name, const std::string& key, CFPropertyListRef value) {
    StoreIdentity identity;
    // Every way to the file (links to it included) ends at one place, so they share one lock.
    const std::optional<StorePlace> place = reach_store(preference_file(domain_name), true, identity);
    if (!place) return;
    const std::string key_text = text::json_string_of_bytes(key);
    const std::string value_text = value != nullptr ? json_text_of(describe(value)) : std::string();
    // Held across read-modify-write, so a concurrent set of another key is not lost.
    const Descriptor lock = take_lock(*place, identity);
    if (lock.get() < 0) return;
    sweep_stale_temporaries(*place);
    bool unusable = false;
    const std::optional<std::string> text = read_file(*place, unusable);
    if (unusable) return;
    Rewrite rewrite{key, key_text, value_text};
    if (text) {
        rewrite.out.reserve(text->size() + key_text.size() + value_text.size() + 4);
        if (!visit_store(*text, &Rewrite::member, &rewrite)) return;  // never touches what it cannot parse
    }
    if (!rewrite.placed && !value_text.empty()) rewrite.add(key_text, value_text);
    rewrite.out += "}\n";
    struct stat status;
    const bool exists = fstatat(place->folder.get(), place->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    replace_file(*place, rewrite.out, exists ? &status : nullptr, identity);
}

bool usable_domain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

PrefValue stored_preference(std::string_view domain, std::string_view key) {
    StoreIdentity identity;
    const std::optional<StorePlace> place = reach_store(preference_file(domain), false, identity);
    if (!place) return PrefValue::absent();
    bool unusable = false;
    const std::optional<std::string> text = read_file(*place, unusable);
    if (!text) return PrefValue::absent();
    // The last member of that key, as a reader sees it; one pass, no list.
    struct Found {
        std::string_view key;
        std::optional<std::string_view> value_text;
    } found{key, std::nullopt};
    const auto look = [](void* context, std::string_view key_text, std::string_view value_text) {
        auto& into = *static_cast<Found*>(context);
        if (key_is(key_text, into.key)) into.value_text = value_text;
    };
    if (!visit_store(*text, look, &found) || !found.value_text) return PrefValue::absent();
    return value_of_text(*found.value_text);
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

