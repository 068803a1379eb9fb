// The preference store for hosts without CoreFoundation: one JSON object a domain, in
// $XDG_CONFIG_HOME/cfpreferences/D.json (an absolute XDG_CONFIG_HOME), else
// $HOME/.config/cfpreferences/D.json (an absolute HOME). Every read goes to the file, which
// must be a regular file of at most kMaxStoreBytes; a set rewrites it beside the old one and
// renames it over, under a lock taken within kLockWaitMs, keeping every other member's text and
// the file's mode, and never touches a file it cannot parse.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "apple/substitute/alarm_timer.h"
#include "apple/substitute/control.h"
#include "apple/substitute/internal.h"
#include "apple/substitute/objects.h"
#include "apple/substitute/store_json.h"
#include "runtime/descriptor.h"

namespace substitute {
namespace {

using runtime::Descriptor;

// How long a set waits for another writer's lock before it gives up and stores nothing: a
// writer stopped while holding it must not stop us for good.
constexpr int kLockWaitMs = 2000;

std::deque<PrefValue> scripted_reads;
long read_count = 0;
bool synchronize_result = true;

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

bool make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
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
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<size_t>(n) > kMaxStoreBytes) {  // it grew
            unusable = true;
            return std::nullopt;
        }
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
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

constexpr const char* kTemporaryMark = ".tmp.";

// A run killed between creating its temporary file and renaming it leaves the file behind;
// only the lock holder makes one, so under the lock every one left is stale.
void sweep_stale_temporaries(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string prefix = path.substr(path.rfind('/') + 1) + kTemporaryMark;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
        if (std::string_view(entry->d_name).starts_with(prefix)) {
            unlinkat(dirfd(listing), entry->d_name, 0);
        }
    }
    closedir(listing);
}

// Readers see the old file or the new one, never a part of either. The temporary file is
// made new (never a name that exists, never through a link) beside the real file.
void replace_file(const std::string& path, const std::string& bytes, mode_t mode) {
    std::string temporary = path + kTemporaryMark + "XXXXXX";
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return;
    const bool written = fchmod(file.get(), mode) == 0 && write_whole(file.get(), bytes) &&
                         fsync(file.get()) == 0;
    file.reset();
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

volatile sig_atomic_t lock_wait_over = 0;
void on_lock_wait_over(int) { lock_wait_over = 1; }

// Waits for the lock up to kLockWaitMs. The wait blocks in the kernel, so a writer that lets go
// hands the lock on at once; the timer cuts it short at the bound.
bool take_lock(int fd) {
    lock_wait_over = 0;
    const AlarmTimer bound(on_lock_wait_over, kLockWaitMs);
    for (;;) {
        if (flock(fd, LOCK_EX) == 0) return true;
        if (errno != EINTR || lock_wait_over) return false;
    }
}

// Where the store really lives: a link to it is followed, so the file it names is the one
// rewritten and the link stays. Empty when the link leads nowhere.
std::string real_store_path(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return {};
    return resolved;
}

}  // namespace

std::string preference_file(std::string_view domain) {
    const std::string home = config_home();
    if (home.empty()) return {};
    return home + "/cfpreferences/" + std::string(domain) + ".json";
}

namespace {

void set_value(const std::string& domain_name, const std::string& key, CFPropertyListRef value) {
    const std::string named = preference_file(domain_name);
    if (named.empty() || !make_folders(named.substr(0, named.rfind('/')))) return;
    // Held across read-modify-write, so a concurrent set of another key is not lost.
    Descriptor lock(open((named + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0 || !take_lock(lock.get())) return;
    const std::string path = real_store_path(named);
    if (path.empty()) return;
    sweep_stale_temporaries(path);
    bool unusable = false;
    std::string text;
    std::optional<std::vector<StoredMember>> members = load_domain(path, text, unusable);
    if (unusable) return;
    if (!members) members.emplace();
    mode_t mode = 0600;
    struct stat status;
    if (stat(path.c_str(), &status) == 0) mode = status.st_mode & 07777;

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
    const std::string key_text = json_string(key);
    const std::string value_text = value != nullptr ? json_text_of(describe(value)) : std::string();
    if (value != nullptr) {
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(place.value_or(kept.size())),
                    StoredMember{key, key_text, value_text});
    }
    replace_file(path, render_store(kept), mode);
}

bool usable_domain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

void reset_preference_controls() {
    scripted_reads.clear();
    read_count = 0;
    synchronize_result = true;
}

void set_synchronize_result(bool result) { synchronize_result = result; }

void script_preference_reads(std::vector<PrefValue> reads) {
    scripted_reads.assign(reads.begin(), reads.end());
}

long preference_reads() { return read_count; }

PrefValue stored_preference(std::string_view domain, std::string_view key) {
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
    ++substitute::read_count;
    if (!substitute::scripted_reads.empty()) {
        substitute::PrefValue next = std::move(substitute::scripted_reads.front());
        substitute::scripted_reads.pop_front();
        return substitute::make_value(next);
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

Boolean CFPreferencesAppSynchronize(CFStringRef) { return substitute::synchronize_result; }

}  // extern "C"

