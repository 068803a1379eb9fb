// Built on macOS only, as Objective-C++, in every build with tests (with or without GoogleTest):
// the table of documented signatures, constant values and message result types against Apple's
// own headers, so a declaration of ours that drifts from the SDK fails the Mac build as well as
// here. Compiled, never linked.

#import <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <objc/runtime.h>

#include <type_traits>

using ClassRef = Class;
using SelRef = SEL;
using ObjectRef = id;

// The pool calls are not in the SDK's public headers (@autoreleasepool compiles to them), so
// declarations_layout.cpp checks their types against our own reading alone.
#include "tests/apple/declared_signatures.h"

// What Apple declares each message to return; only the types are looked at.
extern NSWorkspace* sample_workspace;
extern NSRunningApplication* sample_application;
extern NSString* sample_string;

template <typename Declared, typename Sent>
constexpr bool sent_as_declared() {
    if constexpr (std::is_same_v<Sent, id>) {
        return std::is_convertible_v<Declared, id>;  // any object pointer: returned as id
    } else {
        return std::is_same_v<Declared, Sent>;
    }
}
static_assert(sent_as_declared<decltype([NSWorkspace sharedWorkspace]),
                               declared_messages::SharedWorkspace>());
static_assert(sent_as_declared<decltype([sample_workspace frontmostApplication]),
                               declared_messages::FrontmostApplication>());
static_assert(sent_as_declared<decltype([sample_application processIdentifier]),
                               declared_messages::ProcessIdentifier>());
static_assert(std::is_same_v<pid_t, declared_messages::ProcessIdentifier>);
static_assert(sent_as_declared<decltype([sample_string UTF8String]), declared_messages::Utf8String>());
