// The test controls, over the substitute's test seam (test_seam.h). A library of its own
// (apple_substitute_control) that only tests, fuzzers and benchmarks link.

#include "apple/substitute/control.h"

#include <utility>

#include "apple/substitute/autorelease_pools.h"
#include "apple/substitute/test_seam.h"
#include "apple/substitute/window_server.h"

namespace substitute {

// The seam's one writer of scripts.
struct TestControls {
    static TestSeam::Scripts& scripts() { return test_seam().scripts_; }
};

namespace {

TestSeam::Counts& counts() { return test_seam().counts; }

}  // namespace

// The window list goes first because the scripts hold the only pointer to it: overwriting them
// before the release would leak the list. Counts come after, so that release does not show up in
// the fresh numbers.
void reset() {
    clear_window_list();
    TestControls::scripts() = {};
    counts() = TestSeam::Counts{.live_objects = counts().live_objects};  // live objects are real
    forget_desktop_reading();
}

long live_objects() { return counts().live_objects; }
long release_calls() { return counts().releases; }
long string_creates() { return counts().string_creates; }
// Read from the object itself, so the object must still be alive.
long retain_count(CFTypeRef object) { return object_of(object)->retain_count; }
void fail_nth_string_create(int nth) { TestControls::scripts().string_create_failure = nth; }
void fail_nth_number_create(int nth) { TestControls::scripts().number_create_failure = nth; }

void set_synchronize_result(bool result) { TestControls::scripts().synchronize_result = result; }
void script_preference_reads(std::vector<PrefValue> reads) {
    TestControls::scripts().preference_reads.assign(reads.begin(), reads.end());
}
long preference_reads() { return counts().preference_reads; }
void script_lock_time(const runtime::TimeSource* time) { TestControls::scripts().lock_time = time; }
void script_lock_rival(std::function<void()> rival) { TestControls::scripts().lock_found_missing = std::move(rival); }

// Takes over the caller's reference without retaining it, after the previous list has been
// released.
void set_window_list(CFTypeRef list) {
    clear_window_list();
    TestControls::scripts().window_list = list;
}

// An empty optional means no script, while one holding NULL is a script that answers NULL.
// CFRelease must not see that NULL, and the reset to empty keeps a second call from releasing the
// list twice.
void clear_window_list() {
    std::optional<CFTypeRef>& list = TestControls::scripts().window_list;
    if (list && *list != nullptr) CFRelease(*list);
    list.reset();
}

WindowListRequest window_list_requests() {
    return {counts().window_list_requests, counts().last_list_options, counts().last_list_relative_to};
}

void set_frontmost_process(std::optional<std::int32_t> pid) { TestControls::scripts().frontmost = pid; }
void set_workspace_class_missing(bool missing) { TestControls::scripts().workspace_class_missing = missing; }
long frontmost_application_queries() { return counts().frontmost_queries; }
long desktop_windows_read() { return counts().desktop_windows_read; }
long desktop_windows_read_in_full() { return counts().desktop_windows_read_in_full; }

long autoreleased_without_pool() { return counts().autoreleased_without_pool; }
// Asked of the pools themselves, not of Counts, so reset() does not zero it.
long open_autorelease_pools() { return static_cast<long>(open_pool_count()); }

}  // namespace substitute
