#include "apple/substitute/store_path.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace substitute {

namespace {

using runtime::Descriptor;

constexpr int kMaxLinks = 40;  // as the kernel's own walk allows

// The capabilities that pass file permissions, and all those the kernel drops when a root
// process takes another file-system uid (its CAP_FS_MASK).
constexpr std::uint64_t kOverridingCapabilities = (1ull << 1) | (1ull << 2) | (1ull << 3);
constexpr std::uint64_t kFileCapabilities =
    (1ull << 0) | (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 4) | (1ull << 9) | (1ull << 32);

struct Capabilities {
    __user_cap_data_struct data[2]{};
    bool read() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &header, data) == 0;
    }
    bool write() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &header, data) == 0;
    }
    std::uint64_t effective() const {
        return static_cast<std::uint64_t>(data[0].effective) | static_cast<std::uint64_t>(data[1].effective) << 32;
    }
    void set_effective(std::uint64_t bits) {
        data[0].effective = static_cast<std::uint32_t>(bits);
        data[1].effective = static_cast<std::uint32_t>(bits >> 32);
    }
};

gid_t overflow_group() {
    gid_t group = 65534;
    if (FILE* file = fopen("/proc/sys/kernel/overflowgid", "re")) {
        unsigned long read = 0;
        if (fscanf(file, "%lu", &read) == 1 && read > 0 && read < 65536) group = static_cast<gid_t>(read);
        fclose(file);
    }
    return group;
}

// The user's primary group and groups, as `sudo -u` takes them; a user the system has no entry
// for has no group of their own, so the overflow group alone (the kernel's name for an id it
// cannot map), never a folder's, whose group may be one the user is not in.
gid_t groups_of(uid_t user, std::vector<gid_t>& groups) {
    gid_t group = overflow_group();
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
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
    return group;
}

std::vector<std::string> steps_of(std::string_view path) {
    std::vector<std::string> steps;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) steps.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return steps;
}

std::optional<std::string> link_target(int folder, const char* name) {
    std::string target(4096, '\0');
    const ssize_t n = readlinkat(folder, name, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

class Walk {
public:
    explicit Walk(StoreIdentity& identity) : identity_(identity), privileged_(can_override_permissions()) {}

    std::optional<StorePlace> to_file(const std::string& path, bool make) {
        std::string folder = path.substr(0, path.rfind('/'));
        std::string name = path.substr(path.rfind('/') + 1);
        bool through_link = false;
        for (;;) {
            std::string real;
            std::optional<Descriptor> at = to_folder(folder, make, real);
            if (!at || name.empty() || name == "." || name == "..") return std::nullopt;
            struct stat status;
            if (fstatat(at->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                // A link that leads nowhere is no store to make.
                if (errno == ENOENT && !through_link) return StorePlace{std::move(*at), name};
                return std::nullopt;
            }
            if (!S_ISLNK(status.st_mode)) {
                // The file is no step: another's file in root's folder is rewritten as root,
                // keeping its owner; in a user's folder, it must be that user's.
                if (privileged_ && identity_.acting() && status.st_uid != *identity_.user()) return std::nullopt;
                return StorePlace{std::move(*at), name};
            }
            if (!allowed(status)) return std::nullopt;
            // The link stays, and the file it names is the store.
            const std::optional<std::string> target = link_target(at->get(), name.c_str());
            if (!target || --links_left_ < 0) return std::nullopt;
            const std::string next = (*target)[0] == '/' ? *target : real + "/" + *target;
            folder = next.substr(0, next.rfind('/'));
            name = next.substr(next.rfind('/') + 1);
            through_link = true;
            make = false;
        }
    }

private:
    // The folder `path` (absolute) names, and `real`, the path it was reached by, links
    // followed; each missing folder is made when `make`.
    std::optional<Descriptor> to_folder(const std::string& path, bool make, std::string& real) {
        real.clear();
        std::optional<Descriptor> at = from_the_top();
        if (!at) return std::nullopt;
        std::vector<std::string> todo = steps_of(path);
        std::reverse(todo.begin(), todo.end());
        while (!todo.empty()) {
            const std::string step = std::move(todo.back());
            todo.pop_back();
            if (step == ".") continue;
            if (step == "..") {
                Descriptor up(openat(at->get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat status;
                if (up.get() < 0 || fstat(up.get(), &status) != 0 || !allowed(status)) return std::nullopt;
                *at = std::move(up);
                real = real.substr(0, real.rfind('/'));
                continue;
            }
            Descriptor next(openat(at->get(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0 && errno == ENOENT && make) next = made_folder(at->get(), step);
            struct stat status;
            if (next.get() < 0 || fstat(next.get(), &status) != 0 || !allowed(status)) return std::nullopt;
            if (S_ISLNK(status.st_mode)) {
                const std::optional<std::string> target = link_target(next.get(), "");
                if (!target || --links_left_ < 0) return std::nullopt;
                std::vector<std::string> more = steps_of(*target);
                todo.insert(todo.end(), more.rbegin(), more.rend());
                if ((*target)[0] == '/') {
                    at = from_the_top();
                    real.clear();
                    if (!at) return std::nullopt;
                }
                continue;
            }
            if (!S_ISDIR(status.st_mode)) return std::nullopt;
            *at = std::move(next);
            real += "/" + step;
        }
        // A user's link that led back into root's folders and never out again.
        if (reentering_) return std::nullopt;
        return at;
    }

    // "/": where a walk starts, and where an absolute link starts it again. Once a user's
    // ids are taken, root's folders there are passed only on the way back into that user's.
    std::optional<Descriptor> from_the_top() {
        Descriptor top(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (identity_.acting()) reentering_ = true;
        struct stat status;
        if (top.get() < 0 || fstat(top.get(), &status) != 0 || !allowed(status)) return std::nullopt;
        return top;
    }

    // A missing folder, made 0700 whatever the umask (under one that keeps the owner's bits:
    // one that takes them leaves a folder we cannot even open to set its mode), as whoever the
    // walk works as by now.
    static Descriptor made_folder(int parent, const std::string& name) {
        const mode_t mask = umask(077);
        const bool made = mkdirat(parent, name.c_str(), 0700) == 0;
        umask(mask);
        if (!made) return Descriptor(openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        Descriptor created(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (created.get() < 0 || fchmod(created.get(), 0700) != 0) return Descriptor();
        return created;
    }

    // Root's steps until the first a user owns; from there on, that user's alone (root's only
    // on the way back from "/" into that user's tree).
    bool allowed(const struct stat& step) {
        if (!privileged_) return true;
        if (!identity_.acting()) return step.st_uid == 0 || identity_.take(step.st_uid);
        if (step.st_uid == *identity_.user()) {
            reentering_ = false;
            return true;
        }
        return step.st_uid == 0 && reentering_;
    }

    StoreIdentity& identity_;
    const bool privileged_;
    int links_left_ = kMaxLinks;
    bool reentering_ = false;
};

}  // namespace

bool can_override_permissions() {
    if (geteuid() == 0) return true;
    Capabilities capabilities;
    return capabilities.read() && (capabilities.effective() & kOverridingCapabilities) != 0;
}

bool StoreIdentity::take(uid_t user) {
    if (user_) return *user_ == user;
    if (geteuid() != 0) {
        // Our own ids, or another's: either way without the capabilities that pass
        // permissions, which the kernel drops only for a root process.
        Capabilities capabilities;
        if (!capabilities.read()) return false;
        saved_effective_ = capabilities.effective();
        capabilities.set_effective(saved_effective_ & ~kFileCapabilities);
        if (!capabilities.write()) return false;
        capabilities_dropped_ = true;
        if (user == geteuid()) {
            user_ = user;
            return true;
        }
    }
    std::vector<gid_t> groups;
    const gid_t group = groups_of(user, groups);
    const int had = getgroups(0, nullptr);
    if (had < 0) return false;
    saved_groups_.resize(static_cast<std::size_t>(had));
    if (getgroups(had, saved_groups_.data()) != had || setgroups(groups.size(), groups.data()) != 0) return false;
    groups_set_ = true;
    setfsgid(group);
    setfsuid(user);
    // Each call answers with the id it found; asking again tells whether it took.
    if (static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != group ||
        static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != user) {
        return false;
    }
    user_ = user;
    return true;
}

StoreIdentity::~StoreIdentity() {
    if (groups_set_) {
        setfsuid(geteuid());
        setfsgid(getegid());
        (void)setgroups(saved_groups_.size(), saved_groups_.data());
    }
    if (capabilities_dropped_) {
        Capabilities capabilities;
        if (capabilities.read()) {
            capabilities.set_effective(saved_effective_);
            (void)capabilities.write();
        }
    }
}

uid_t StoreIdentity::file_uid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t StoreIdentity::file_gid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

std::optional<StorePlace> reach_store(const std::string& path, bool make, StoreIdentity& identity) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return Walk(identity).to_file(path, make);
}

}  // namespace substitute
