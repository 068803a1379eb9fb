#pragma once
// Test-only controls of the substitute: what tests, fuzzers and benchmarks use to seed, script,
// inject and count. Made in control.cpp, a library of its own (apple_substitute_control) that
// the programs never link; no other file of the substitute includes this header. The value
// model, the object builders and the store's look-ups come with it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple/core_foundation.h"
#include "apple/core_graphics.h"
#include "apple/substitute/objects.h"
#include "apple/substitute/preference_store.h"
#include "apple/substitute/preference_value.h"
#include "runtime/deadline.h"

namespace substitute {

// Back to a clean state: no scripts, no failures, counters at zero.
void reset();

long live_objects();    // objects created and not yet freed
long release_calls();   // CFRelease calls since reset

// The nth call from now (1 = the next) returns NULL; 0 turns the failure off.
void fail_nth_string_create(int nth);
void fail_nth_number_create(int nth);

void set_synchronize_result(bool result);

// Successive CFPreferencesCopyValue calls answer with these, in order, before the store is
// consulted again.
void script_preference_reads(std::vector<PrefValue> reads);
long preference_reads();
// The store's lock wait reads the time from `time` and pauses with it (kept, not owned; null:
// the system's again).
void script_lock_time(const runtime::TimeSource* time);
// Runs whenever a set finds the lock file missing, just before it makes the file itself.
void script_lock_rival(std::function<void()> rival);

long retain_count(CFTypeRef object);
long string_creates();  // CFStringCreateWithBytes calls since reset

// The window server: CGWindowListCopyWindowInfo answers with this list (taken over; NULL makes
// it return NULL) until clear_window_list; without a script it reads the desktop, if any.
void set_window_list(CFTypeRef list);
void clear_window_list();
struct WindowListRequest {
    long count = 0;
    CGWindowListOption options = 0;
    CGWindowID relative_to = 0;
};
WindowListRequest window_list_requests();

// The workspace: the frontmost application's process identifier, or none at all; without a
// script, the desktop's active window's process.
void set_frontmost_process(std::optional<std::int32_t> pid);
void set_workspace_class_missing(bool missing);
long frontmost_application_queries();
// Windows of the desktop whose visibility and owner were read, and those whose name, owner's
// name and frame were read too (each a round trip).
long desktop_windows_read();
long desktop_windows_read_in_full();

// The Objective-C runtime: objects autoreleased while no pool was open, since reset, and the
// pools open now.
long autoreleased_without_pool();
long open_autorelease_pools();

}  // namespace substitute
