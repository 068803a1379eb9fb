// The sizes and layouts of our macOS declarations that must match the platform's on x86_64 and
// arm64 (both LP64). Compiled into the tests here, and for both macOS targets by
// scripts/macos-check.sh: a mismatch fails the build.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "apple/core_foundation.h"
#include "apple/core_foundation_builders.h"
#include "apple/core_graphics.h"
#include "apple/objc_runtime.h"

using ClassRef = ObjcClass;
using SelRef = ObjcSel;
using ObjectRef = ObjcId;

#include "tests/apple/declared_signatures.h"

// Not in the SDK's public headers, so checked here only: the runtime's entry points for
// @autoreleasepool.
static_assert(std::is_same_v<decltype(&objc_autoreleasePoolPush), void* (*)()>);
static_assert(std::is_same_v<decltype(&objc_autoreleasePoolPop), void (*)(void*)>);

static_assert(sizeof(CFIndex) == 8 && std::is_signed_v<CFIndex>);
static_assert(sizeof(CFTypeID) == 8 && std::is_unsigned_v<CFTypeID>);
static_assert(sizeof(CFNumberType) == 8 && std::is_signed_v<CFNumberType>);
static_assert(sizeof(CFStringEncoding) == 4 && std::is_unsigned_v<CFStringEncoding>);
static_assert(sizeof(Boolean) == 1 && std::is_unsigned_v<Boolean>);
static_assert(sizeof(CFTypeRef) == 8 && sizeof(CFStringRef) == 8 && sizeof(CFArrayRef) == 8);
static_assert(sizeof(ObjcId) == 8 && sizeof(ObjcClass) == 8 && sizeof(ObjcSel) == 8);

static_assert(std::is_same_v<CGFloat, double>);
static_assert(sizeof(CGRect) == 32 && alignof(CGRect) == 8);
static_assert(offsetof(CGRect, origin) == 0 && offsetof(CGRect, size) == 16);
static_assert(offsetof(CGPoint, x) == 0 && offsetof(CGPoint, y) == 8);
static_assert(offsetof(CGSize, width) == 0 && offsetof(CGSize, height) == 8);
static_assert(sizeof(CGWindowID) == 4 && std::is_unsigned_v<CGWindowID>);
static_assert(sizeof(CGWindowListOption) == 4 && std::is_unsigned_v<CGWindowListOption>);

// Each send's function type, the cast of objc_msgSend, returns what the method returns.
static_assert(std::is_same_v<decltype(&apple::send_returning_object),
                             declared_messages::SharedWorkspace (*)(ObjcId, ObjcSel)>);
static_assert(std::is_same_v<decltype(&apple::send_returning_object),
                             declared_messages::FrontmostApplication (*)(ObjcId, ObjcSel)>);
static_assert(std::is_same_v<decltype(&apple::send_returning_int32),
                             declared_messages::ProcessIdentifier (*)(ObjcId, ObjcSel)>);
static_assert(std::is_same_v<decltype(&apple::send_returning_c_string),
                             declared_messages::Utf8String (*)(ObjcId, ObjcSel)>);
