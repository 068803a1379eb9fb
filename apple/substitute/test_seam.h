#pragma once
// The one place where tests reach into the substitute. What a test scripts (failing creations,
// preference reads, synchronize's answer, the window list, the frontmost process, a missing
// workspace class, the lock wait's clock, a rival making the lock) stands in the seam's scripts, which only the test controls can set
// (TestControls, in control.cpp: a library the programs never link); what the substitute counts
// for tests stands in its counts. A program's scripts keep their defaults, so each call takes
// its real path; scripts/release-check.sh proves the release programs hold no code that sets
// them.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "apple/core_graphics.h"
#include "apple/substitute/preference_value.h"
#include "runtime/deadline.h"

namespace substitute {

class TestSeam {
public:
    struct Counts {
        long live_objects = 0;      // created and not yet freed
        long releases = 0;          // CFRelease calls
        long string_creates = 0;    // CFStringCreateWithBytes calls
        long preference_reads = 0;  // CFPreferencesCopyValue calls
        long window_list_requests = 0;  // CGWindowListCopyWindowInfo calls, and the last one's arguments
        CGWindowListOption last_list_options = 0;
        CGWindowID last_list_relative_to = 0;
        long frontmost_queries = 0;
        long desktop_windows_read = 0;          // visibility and owner read
        long desktop_windows_read_in_full = 0;  // name, owner's name and frame read too
        long autoreleased_without_pool = 0;
    };
    Counts counts;

    // Whether this creation is one a test made fail.
    bool string_create_fails() { return fails_now(scripts_.string_create_failure); }
    bool number_create_fails() { return fails_now(scripts_.number_create_failure); }
    // The next read a test scripted, taken; none without a script.
    std::optional<PrefValue> take_scripted_read() {
        if (scripts_.preference_reads.empty()) return std::nullopt;
        PrefValue next = std::move(scripts_.preference_reads.front());
        scripts_.preference_reads.pop_front();
        return next;
    }
    bool synchronize_result() const { return scripts_.synchronize_result; }
    // The window list a test scripted (a script of NULL answers NULL); none without a script.
    std::optional<CFTypeRef> scripted_window_list() const { return scripts_.window_list; }
    // The frontmost process a test scripted (perhaps none at all); nothing without a script.
    std::optional<std::optional<std::int32_t>> scripted_frontmost() const { return scripts_.frontmost; }
    bool workspace_class_missing() const { return scripts_.workspace_class_missing; }
    // What the store's lock wait reads the time from and pauses with: the system's, unless a
    // test counts the pauses on a clock of its own.
    const runtime::TimeSource& lock_time() const {
        return scripts_.lock_time != nullptr ? *scripts_.lock_time : runtime::kSystemTime;
    }
    // Between finding the store's lock file missing and making it: where a test's rival makes
    // it first.
    void lock_found_missing() const {
        if (scripts_.lock_found_missing) scripts_.lock_found_missing();
    }

private:
    friend struct TestControls;
    struct Scripts {
        int string_create_failure = 0;  // the nth call from now (1 = the next) fails; 0: none
        int number_create_failure = 0;
        std::deque<PrefValue> preference_reads;
        bool synchronize_result = true;
        std::optional<CFTypeRef> window_list;  // one reference held
        std::optional<std::optional<std::int32_t>> frontmost;
        bool workspace_class_missing = false;
        const runtime::TimeSource* lock_time = nullptr;
        std::function<void()> lock_found_missing;
    };
    static bool fails_now(int& countdown) { return countdown > 0 && --countdown == 0; }
    Scripts scripts_;
};

// Made on first use and never destroyed, so objects freed late still count.
TestSeam& test_seam();

}  // namespace substitute
