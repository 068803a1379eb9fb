// The test controls, over the switches and counts each part keeps. A library of its own
// (apple_substitute_control) that only tests, fuzzers and benchmarks link.

#include "apple/substitute/control.h"

#include "apple/substitute/internal.h"

namespace substitute {

void reset() {
    object_controls = ObjectControls{.live = object_controls.live};  // live objects are real
    preference_controls = {};
    clear_window_list();
    window_server_controls = {};
    forget_desktop_reading();
    autorelease_controls = {};
}

long live_objects() { return object_controls.live; }
long release_calls() { return object_controls.releases; }
long string_creates() { return object_controls.string_creates; }
long retain_count(CFTypeRef object) { return object_of(object)->retain_count; }
void fail_nth_string_create(int nth) { object_controls.string_create_failure = nth; }
void fail_nth_number_create(int nth) { object_controls.number_create_failure = nth; }

void set_synchronize_result(bool result) { preference_controls.synchronize_result = result; }
void script_preference_reads(std::vector<PrefValue> reads) {
    preference_controls.scripted_reads.assign(reads.begin(), reads.end());
}
long preference_reads() { return preference_controls.reads; }

void set_window_list(CFTypeRef list) {
    clear_window_list();
    window_server_controls.scripted_list = list;
    window_server_controls.list_is_scripted = true;
}

void clear_window_list() {
    if (window_server_controls.scripted_list != nullptr) CFRelease(window_server_controls.scripted_list);
    window_server_controls.scripted_list = nullptr;
    window_server_controls.list_is_scripted = false;
}

WindowListRequest window_list_requests() {
    return {window_server_controls.list_requests, window_server_controls.last_options,
            window_server_controls.last_relative_to};
}

void set_frontmost_process(std::optional<std::int32_t> pid) {
    window_server_controls.frontmost_pid = pid;
    window_server_controls.frontmost_is_scripted = true;
}
void set_workspace_class_missing(bool missing) { window_server_controls.workspace_class_missing = missing; }
long frontmost_application_queries() { return window_server_controls.frontmost_queries; }
long desktop_windows_read() { return window_server_controls.windows_read; }
long desktop_windows_read_in_full() { return window_server_controls.windows_read_in_full; }

long autoreleased_without_pool() { return autorelease_controls.without_pool; }
long open_autorelease_pools() { return static_cast<long>(open_pool_count()); }

}  // namespace substitute
