// The window server and the workspace for hosts without them: the window list and the
// frontmost application come from a test's script, else from the X desktop named by DISPLAY,
// else the list is empty and there is no frontmost application. The messages that reach the
// workspace are dispatched by the runtime (objc_runtime.cpp), but the frontmost application is
// found here: it and the list come from one reading of the desktop, so the process named
// frontmost is the one whose windows the list holds.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "apple/core_graphics.h"
#include "apple/substitute/objects.h"
#include "apple/substitute/test_seam.h"
#include "apple/substitute/window_server.h"
#include "x11/desktop.h"

namespace substitute {

namespace {

using x11::DesktopSession;
using x11::DesktopWindow;
using x11::open_desktop;
using x11::WindowDetails;

// Without scripts, the desktop answers; the workspace takes its frontmost process from the
// same reading as the list.
std::optional<std::int32_t> last_active_pid;
bool desktop_was_read = false;

ObjcObject workspace_class(ObjcObject::Kind::WorkspaceClass, 0);
ObjcObject shared_workspace(ObjcObject::Kind::Workspace, 0);

bool read_member(const OpaqueCFDictionary& dict, const char* key, CGFloat& out) {
    CFTypeRef value = dict.find_or_load(key);
    if (value == nullptr || object_of(value)->type_id != kNumberTypeId) return false;
    const auto& number = static_cast<const OpaqueCFNumber&>(*object_of(value));
    out = number.is_integer() ? static_cast<CGFloat>(number.integer) : number.real;
    return true;
}

CFTypeRef bounds_of(const WindowDetails& details) {
    return make_dictionary({{"X", make_number(kCFNumberFloat64Type, 0, *details.x)},
                            {"Y", make_number(kCFNumberFloat64Type, 0, *details.y)},
                            {"Width", make_number(kCFNumberFloat64Type, 0, *details.width)},
                            {"Height", make_number(kCFNumberFloat64Type, 0, *details.height)}});
}

std::vector<std::pair<std::string, CFTypeRef>> members_of(WindowDetails details) {
    std::vector<std::pair<std::string, CFTypeRef>> members;
    if (details.name) members.emplace_back("kCGWindowName", make_raw_string(std::move(*details.name)));
    if (details.owner_name) members.emplace_back("kCGWindowOwnerName", make_raw_string(std::move(*details.owner_name)));
    if (details.x && details.y && details.width && details.height) {
        members.emplace_back("kCGWindowBounds", bounds_of(details));
    }
    return members;
}

// A window's number, layer and owner. The frontmost process's windows come whole; another
// process's name, owner's name and bounds are read from the desktop when a walk first asks.
CFTypeRef dictionary_of(const std::shared_ptr<DesktopSession>& desktop, DesktopWindow window) {
    std::vector<std::pair<std::string, CFTypeRef>> members;
    members.emplace_back("kCGWindowNumber",
                         make_number(kCFNumberSInt32Type, static_cast<std::int32_t>(window.id)));
    members.emplace_back("kCGWindowLayer", make_number(kCFNumberSInt32Type, 0));
    members.emplace_back("kCGWindowOwnerPID", make_number(kCFNumberSInt32Type, window.pid));
    if (window.details) {
        ++test_seam().counts.desktop_windows_read_in_full;
        for (auto& member : members_of(std::move(*window.details))) members.push_back(std::move(member));
        return make_dictionary(std::move(members));
    }
    auto later = [desktop, id = window.id] {
        ++test_seam().counts.desktop_windows_read_in_full;
        std::optional<WindowDetails> details = desktop->details(id);
        return details ? members_of(std::move(*details)) : std::vector<std::pair<std::string, CFTypeRef>>();
    };
    return make_dictionary_loading_later(std::move(members), std::move(later));
}

// One element for each window of the desktop's list, read when the walk reaches it: a window
// that turns out to be off screen (or gone) is a NULL element, which the walk passes over as
// it would a window missing from the list. Its length is known without asking after every
// window, so the walk pays only for the windows up to the one it picks.
CFTypeRef desktop_list() {
    const std::shared_ptr<DesktopSession> desktop = open_desktop();
    last_active_pid = desktop ? desktop->active_pid() : std::nullopt;
    desktop_was_read = true;
    if (!desktop) return make_array({});
    return make_array_loading_later(desktop->window_count(), [desktop](std::size_t first) {
        std::vector<CFTypeRef> elements;
        for (std::optional<DesktopWindow>& window : desktop->windows_from(first)) {
            ++test_seam().counts.desktop_windows_read;
            elements.push_back(window ? dictionary_of(desktop, std::move(*window)) : nullptr);
        }
        return elements;
    });
}

std::optional<std::int32_t> frontmost() {
    if (const auto scripted = test_seam().scripted_frontmost()) return *scripted;
    if (!desktop_was_read) {
        const std::shared_ptr<DesktopSession> desktop = open_desktop();
        last_active_pid = desktop ? desktop->active_pid() : std::nullopt;
        desktop_was_read = true;
    }
    return last_active_pid;
}

}  // namespace

const ObjcObject* workspace_class_object() {
    return test_seam().workspace_class_missing() ? nullptr : &workspace_class;
}

const ObjcObject* shared_workspace_object() { return &shared_workspace; }

const ObjcObject* frontmost_application_object() {
    ++test_seam().counts.frontmost_queries;
    const std::optional<std::int32_t> pid = frontmost();
    if (!pid) return nullptr;
    // One application object a process, living as long as this process, as AppKit's do.
    static auto* applications = new std::map<std::int32_t, std::unique_ptr<ObjcObject>>();
    auto& application = (*applications)[*pid];
    if (!application) application = std::make_unique<ObjcObject>(ObjcObject::Kind::Application, *pid);
    return application.get();
}

void forget_desktop_reading() {
    last_active_pid.reset();
    desktop_was_read = false;
}

}  // namespace substitute

extern "C" {

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow) {
    using namespace substitute;
    TestSeam::Counts& counts = test_seam().counts;
    ++counts.window_list_requests;
    counts.last_list_options = option;
    counts.last_list_relative_to = relativeToWindow;
    const std::optional<CFTypeRef> scripted = test_seam().scripted_window_list();
    if (!scripted) return static_cast<CFArrayRef>(desktop_list());
    if (*scripted == nullptr) return nullptr;
    return static_cast<CFArrayRef>(retained(object_of(*scripted)));
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
    using namespace substitute;
    if (dict == nullptr || rect == nullptr || object_of(dict)->type_id != kDictionaryTypeId) {
        return false;
    }
    const auto& members = static_cast<const OpaqueCFDictionary&>(*object_of(dict));
    // Each member that is there is taken, as far as the others are missing.
    bool complete = read_member(members, "X", rect->origin.x);
    complete = read_member(members, "Y", rect->origin.y) && complete;
    complete = read_member(members, "Width", rect->size.width) && complete;
    complete = read_member(members, "Height", rect->size.height) && complete;
    return complete;
}

}  // extern "C"
