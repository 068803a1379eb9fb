#pragma once
// The Objective-C runtime calls the programs use, and typed message sends. objc_msgSend must
// be called through a cast to the exact function type (variadic calls break on arm64), so the
// casts live in apple/objc_messages_mac.cpp and nowhere else.

#include <cstdint>

#include "apple/core_foundation.h"

struct OpaqueObjcObject;
struct OpaqueObjcSelector;
using ObjcId = OpaqueObjcObject*;
using ObjcSel = OpaqueObjcSelector*;

extern "C" {

ObjcId objc_getClass(const char* name);  // nil when the class is not loaded
ObjcSel sel_registerName(const char* name);

}  // extern "C"

namespace apple {

// A message to nil yields nil or 0, as in Objective-C.
ObjcId send_returning_object(ObjcId receiver, ObjcSel selector);
std::int32_t send_returning_int32(ObjcId receiver, ObjcSel selector);
const char* send_returning_c_string(ObjcId receiver, ObjcSel selector);

// CoreFoundation objects are Foundation objects too (toll-free bridging).
inline ObjcId as_object(CFTypeRef object) {
    return static_cast<ObjcId>(const_cast<void*>(object));
}

}  // namespace apple
