#pragma once
// Test-only controls of the substitute: live-object accounting, failure injection, scripted
// preference reads. Nothing in the programs includes this header.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apple/core_foundation.h"
#include "apple/core_graphics.h"

namespace substitute {

// A preference value as the store holds it.
struct PrefValue {
    enum class Kind { Absent, Integer, Real, Text, Truth, Other };
    Kind kind = Kind::Absent;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    bool truth = false;

    static PrefValue absent() { return {}; }
    static PrefValue of_integer(std::int64_t v) { return {Kind::Integer, v, 0, {}, false}; }
    static PrefValue of_real(double v) { return {Kind::Real, 0, v, {}, false}; }
    static PrefValue of_text(std::string v) { return {Kind::Text, 0, 0, std::move(v), false}; }
    static PrefValue of_truth(bool v) { return {Kind::Truth, 0, 0, {}, v}; }
    static PrefValue other() { return {Kind::Other, 0, 0, {}, false}; }

    friend bool operator==(const PrefValue&, const PrefValue&) = default;
};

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

// What the store file holds under key, read afresh.
PrefValue stored_preference(std::string_view domain, std::string_view key);
// The file that holds a domain; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::string preference_file(std::string_view domain);

// A new object holding `value` (Create rule); NULL for Absent.
CFTypeRef make_value(const PrefValue& value);
// What an object holds; Absent for NULL.
PrefValue describe(CFTypeRef object);

long retain_count(CFTypeRef object);
long string_creates();  // CFStringCreateWithBytes calls since reset

// Builders for window descriptions. Each returns a new reference; containers take over the
// references they are given.
CFTypeRef make_number(CFNumberType storage_type, std::int64_t integer, double real = 0);
CFTypeRef make_raw_string(std::string bytes);  // any bytes, valid UTF-8 or not
CFTypeRef make_boolean(bool value);
CFTypeRef make_other();
CFTypeRef make_dictionary(std::vector<std::pair<std::string, CFTypeRef>> members);
CFTypeRef make_array(std::vector<CFTypeRef> elements);  // NULL elements are kept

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
