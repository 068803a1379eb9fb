#pragma once
// The Objective-C runtime calls the programs use, and typed message sends. objc_msgSend must
// be called through a cast to the exact function type (variadic calls break on arm64), so the
// casts live in apple/objc_messages_mac.cpp and nowhere else.

#include <cstdint>

#include "apple/core_foundation.h"

struct OpaqueObjcObject;
struct OpaqueObjcClass;
struct OpaqueObjcSelector;
using ObjcId = OpaqueObjcObject*;
using ObjcClass = OpaqueObjcClass*;  // the runtime's Class: a class is not an id in C
using ObjcSel = OpaqueObjcSelector*;

extern "C" {

ObjcClass objc_getClass(const char* name);  // nil when the class is not loaded
ObjcSel sel_registerName(const char* name);

// What @autoreleasepool compiles to; the token from a push goes to the matching pop.
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* pool);

}  // extern "C"

namespace apple {

// A class receives messages as an object does; this is the one place that says so.
inline ObjcId as_receiver(ObjcClass class_object) { return reinterpret_cast<ObjcId>(class_object); }

// Drains what was autoreleased while it lived: AppKit hands back autoreleased objects, and
// without a pool they would pile up (and OBJC_DEBUG_MISSING_POOLS would report each).
class AutoreleasePool {
public:
    AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(token_); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    void* token_;
};

// A message to nil yields nil or 0, as in Objective-C.
ObjcId send_returning_object(ObjcId receiver, ObjcSel selector);
std::int32_t send_returning_int32(ObjcId receiver, ObjcSel selector);
const char* send_returning_c_string(ObjcId receiver, ObjcSel selector);

// CoreFoundation objects are Foundation objects too (toll-free bridging).
inline ObjcId as_object(CFTypeRef object) {
    return static_cast<ObjcId>(const_cast<void*>(object));
}

}  // namespace apple
