#pragma once
// Where the preference store lives, reached one step at a time. A run that can pass file
// permissions (root, or a process holding CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH or CAP_FOWNER)
// never steps from a path a user controls into one that user could not reach: from the first
// step a user owns, it works with that user's file-system ids and groups, and every later step,
// a link's target included, must be that user's, or the walk refuses (the rule of systemd's
// CHASE_SAFE and OpenSSH's safe_path). Every step is opened by itself, never through a link
// the kernel follows for us, so a link swapped in the meantime changes nothing.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/descriptor.h"

namespace substitute {

// The file-system identity the store's work is done with: our own until a walk takes a user's,
// and ours again when this ends. One at a time.
class StoreIdentity {
public:
    StoreIdentity() = default;
    ~StoreIdentity();
    StoreIdentity(const StoreIdentity&) = delete;
    StoreIdentity& operator=(const StoreIdentity&) = delete;

    // Works as `user` for file access from now on: that user's uid, primary group and groups
    // (a user with no passwd entry: the overflow group alone). False when it cannot be done;
    // nothing is then to be touched.
    bool take(uid_t user);
    bool acting() const { return user_.has_value(); }
    std::optional<uid_t> user() const { return user_; }

    // Who the file system takes us for now.
    static uid_t file_uid();
    static gid_t file_gid();

private:
    std::optional<uid_t> user_;
    bool groups_set_ = false;
    std::vector<gid_t> saved_groups_;
    bool capabilities_dropped_ = false;
    unsigned long long saved_effective_ = 0;
};

// Whether this process can pass file permissions.
bool can_override_permissions();

// A folder reached by the walk (O_PATH), and a name in it.
struct StorePlace {
    runtime::Descriptor folder;
    std::string name;
};

// Walks to the file `path` names (absolute), following each link it meets at most 40 times in
// all, making each missing folder 0700 when `make`; a link at the file's own name is followed
// too, so the place is where the file really lives. Nothing when the walk refuses or fails.
std::optional<StorePlace> reach_store(const std::string& path, bool make, StoreIdentity& identity);

}  // namespace substitute
