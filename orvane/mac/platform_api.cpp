/*
 * Gets the frontmost application's pid through Objective-C messages, then walks the window
 * server's on-screen list for a window owned by that process. Properties pass through
 * get_from_dict and read_value, which turn borrowed Core Foundation objects into owned DictValue
 * variants for apply_selection_rule to judge. The walk ends at the first window that yields a
 * record, while texts and bounds from windows before it carry over in a shared Candidate.
 */
#include "orvane/mac/platform_api.h"

#include <cstring>

#include "apple/cf_owner.h"
#include "apple/core_graphics.h"
#include "apple/objc_runtime.h"
#include "runtime/fatal.h"
#include "runtime/output.h"
#include "text/decimal.h"
#include "text/utf8.h"

namespace orvane {
namespace {

constexpr std::string_view kBoundsKey = "kCGWindowBounds";
constexpr double kMinimumSize = 50.0;

// Looked up on first use and kept for the life of the process.
ObjcSel utf8_string_selector = nullptr;
ObjcSel shared_workspace_selector = nullptr;
ObjcSel frontmost_application_selector = nullptr;
ObjcSel process_identifier_selector = nullptr;
ObjcClass workspace_class = nullptr;

// A filled slot is returned without looking at the name, so a slot must be paired with the same
// name at every call.
ObjcSel selector(ObjcSel& slot, const char* name) {
    if (slot == nullptr) slot = sel_registerName(name);
    return slot;
}

// Branches on the storage type so that the value is read at its own width. A 32-bit value is then
// widened with its sign: a stored -1 stays -1 in the Number.
DictValue read_number(CFNumberRef number) {
    const CFNumberType storage = CFNumberGetType(number);
    if (storage == kCFNumberSInt32Type) {
        std::int32_t value = 0;
        if (!CFNumberGetValue(number, kCFNumberSInt32Type, &value)) return Unknown{};
        return Number{value};
    }
    if (storage == kCFNumberSInt64Type) {
        std::int64_t value = 0;
        if (!CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return Unknown{};
        return Number{value};
    }
    std::string line = "Unsupported Number of typeId: ";
    text::append_decimal(line, static_cast<long long>(storage));
    runtime::write_stderr(line + "\n");
    return Unknown{};
}

DictValue read_rect(CFDictionaryRef bounds) {
    // Zeroed first, so fields the conversion does not write read as 0; a 0 by 0 rectangle then
    // fails the 50-unit size test.
    CGRect rect{};
    // What the conversion leaves is taken whatever it reports.
    (void)CGRectMakeWithDictionaryRepresentation(bounds, &rect);
    return Rect{{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}};
}

// Core Foundation type ids are known only at run time, hence comparisons instead of a switch. The
// key matters for dictionaries alone: one stored under another key ends in the diagnostic line.
DictValue read_value(CFTypeRef value, std::string_view key) {
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFNumberGetTypeID()) return read_number(static_cast<CFNumberRef>(value));
    if (type == CFBooleanGetTypeID()) {
        return Bool{CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0};
    }
    if (type == CFStringGetTypeID()) return String{nsstring_to_utf8(static_cast<CFStringRef>(value))};
    if (type == CFDictionaryGetTypeID() && key == kBoundsKey) {
        return read_rect(static_cast<CFDictionaryRef>(value));
    }
    std::string line = "Unexpected type: ";
    text::append_decimal(line, static_cast<unsigned long long>(type));
    runtime::write_stderr(line + "\n");
    return Unknown{};
}

// The 32-bit pid is widened with its sign, as read_number does for the owner's pid, so the two
// compare directly.
std::int64_t frontmost_process_id() {
    const ObjcSel shared = selector(shared_workspace_selector, "sharedWorkspace");
    if (workspace_class == nullptr) {
        workspace_class = objc_getClass("NSWorkspace");
        if (workspace_class == nullptr) runtime::fatal("Class with name NSWorkspace could not be found");
    }
    const ObjcId workspace = apple::send_returning_object(apple::as_receiver(workspace_class), shared);
    const ObjcId application = apple::send_returning_object(
        workspace, selector(frontmost_application_selector, "frontmostApplication"));
    // No frontmost application: a message to nil gives 0, and the walk looks for process 0.
    return apple::send_returning_int32(application,
                                       selector(process_identifier_selector, "processIdentifier"));
}

// The walk's running choice: what the last window of the frontmost process that passed the
// owner and size tests supplied.
struct Candidate {
    std::string title;
    std::string app_name;
    WindowBounds bounds;
};

// The selection rule for one window: the chosen window's record, or nothing to go on.
std::optional<FrontWindowInfo> apply_selection_rule(CFDictionaryRef window, std::int64_t pid,
                                        Candidate& candidate) {
    const DictValue owner = get_from_dict(window, "kCGWindowOwnerPID");
    const auto* owner_pid = std::get_if<Number>(&owner);
    if (owner_pid == nullptr || owner_pid->value != pid) return std::nullopt;

    const DictValue bounds = get_from_dict(window, kBoundsKey);
    // Bounds that are missing or not a rectangle do not reject the window: the size test is
    // skipped and the candidate keeps what it had, zeros at first.
    if (const auto* rect = std::get_if<Rect>(&bounds)) {
        // Strictly below: exactly 50 passes, and so does NaN.
        if (rect->value.width < kMinimumSize || rect->value.height < kMinimumSize) {
            return std::nullopt;
        }
        candidate.bounds = rect->value;
    }
    DictValue title = get_from_dict(window, "kCGWindowName");
    // A window without a title leaves the earlier one in place. If the first match is titled
    // "Notes" but has no number, and the next has number 42 and no title, the record pairs "Notes"
    // with "42".
    if (auto* text = std::get_if<String>(&title)) candidate.title = std::move(text->value);
    DictValue owner_name = get_from_dict(window, "kCGWindowOwnerName");
    if (auto* text = std::get_if<String>(&owner_name)) candidate.app_name = std::move(text->value);

    // The number decides whether the walk ends: without it the window has still updated the
    // candidate, but the search goes on.
    const DictValue number = get_from_dict(window, "kCGWindowNumber");
    const auto* window_number = std::get_if<Number>(&number);
    if (window_number == nullptr) return std::nullopt;
    std::string window_id;
    text::append_decimal(window_id, static_cast<long long>(window_number->value));
    return FrontWindowInfo{candidate.title, candidate.app_name, std::move(window_id),
                           static_cast<std::uint64_t>(pid), candidate.bounds};
}

}  // namespace

// CFString is toll-free bridged to NSString, so it can receive the message directly. The bytes are
// not owned here, so the caller needs an autorelease pool in place; the returned string is
// independent of it.
std::string nsstring_to_utf8(CFStringRef string) {
    const char* bytes = apple::send_returning_c_string(
        apple::as_object(string), selector(utf8_string_selector, "UTF8String"));
    if (bytes == nullptr) return {};
    return text::utf8_lossy(std::string_view(bytes, std::strlen(bytes)));
}

DictValue get_from_dict(CFDictionaryRef dict, std::string_view key) {
    const auto key_string = apple::create_cf_string(key);
    runtime::require_created(key_string.get());
    const void* value = nullptr;
    // The value found is borrowed from the dictionary and must not be released; read_value takes
    // what it needs while the dictionary is alive.
    if (!CFDictionaryGetValueIfPresent(dict, key_string.get(), &value)) return Unknown{};
    return read_value(value, key);
}

std::optional<FrontWindowInfo> MacPlatformApi::get_active_window() const {
    // Outlives every text the walk copies out of the window list and the workspace.
    const apple::AutoreleasePool pool;
    // A Copy function hands over ownership, so the array is adopted and released on return. The
    // window dictionaries are borrowed from it and last only as long as the list.
    const auto list = apple::adopt_cf(CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
    // No list at all (outside a GUI session) is taken as an empty one.
    const CFIndex count = list ? CFArrayGetCount(list.get()) : 0;
    const std::int64_t pid = frontmost_process_id();
    if (count < 1) return std::nullopt;

    // Declared outside the loop because its contents must survive from one window to the next.
    Candidate candidate;
    // The window server lists on-screen windows from front to back, so index order makes the first
    // accepted window the frontmost one that qualifies.
    for (CFIndex i = 0; i < count; ++i) {
        const auto* window = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
        if (window == nullptr) continue;
        if (auto found = apply_selection_rule(window, pid, candidate)) return found;
    }
    return std::nullopt;
}

std::optional<FrontWindowInfo> get_active_window() { return MacPlatformApi().get_active_window(); }

}  // namespace orvane
