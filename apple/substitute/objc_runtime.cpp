// The Objective-C runtime for hosts without one: class look-up, selectors, autorelease pools,
// and the message sends of apple/objc_runtime.h, which on macOS go through
// apple/objc_messages_mac.cpp. Only the classes and messages the programs use are answered;
// anything else stops the process, as an unrecognized selector does.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apple/objc_runtime.h"
#include "apple/substitute/autorelease_pools.h"
#include "apple/substitute/objects.h"
#include "apple/substitute/test_seam.h"
#include "apple/substitute/window_server.h"

namespace substitute {

namespace {

// Autorelease pools as the runtime keeps them: a stack, each pool holding what was
// autoreleased while it was the innermost; popping a pool drains it and every pool above it.

using Buffer = std::unique_ptr<char[]>;

std::vector<std::vector<Buffer>>& pools() {
    static auto* stack = new std::vector<std::vector<Buffer>>();
    return *stack;
}

[[noreturn]] void unrecognized(const char* selector) {
    fprintf(stderr, "substitute: unrecognized selector sent to instance: %s\n", selector);
    abort();
}

const char* name_of(ObjcSel selector) { return reinterpret_cast<const char*>(selector); }

const ObjcObject* as_objc(const Object* object) {
    return object->type_id == kObjcObjectTypeId ? static_cast<const ObjcObject*>(object) : nullptr;
}

// Through Object, the type object_of reads a receiver back as: a derived object's address may
// differ from its Object's.
ObjcId as_id(const Object* object) {
    return reinterpret_cast<ObjcId>(const_cast<Object*>(object));
}
ObjcClass as_class(const Object* object) {
    return reinterpret_cast<ObjcClass>(const_cast<Object*>(object));
}

// With no pool in place the runtime keeps the object until exit and, when asked to, says so.
void missing_pool(const char* class_name, std::vector<Buffer>* keep_until_exit, Buffer buffer) {
    ++test_seam().counts.autoreleased_without_pool;
    if (keep_until_exit != nullptr) keep_until_exit->push_back(std::move(buffer));
    const char* debug = getenv("OBJC_DEBUG_MISSING_POOLS");
    if (debug != nullptr && strcmp(debug, "YES") == 0) {
        fprintf(stderr,
                "objc[%d]: MISSING POOLS: an object of class %s autoreleased with no pool in "
                "place - just leaking\n",
                static_cast<int>(getpid()), class_name);
    }
}

std::vector<Buffer>& never_drained() {
    static auto* buffers = new std::vector<Buffer>();
    return *buffers;
}

}  // namespace

const char* autoreleased_copy(const std::string& text) {
    Buffer buffer(new char[text.size() + 1]);
    memcpy(buffer.get(), text.c_str(), text.size() + 1);
    const char* bytes = buffer.get();
    if (pools().empty()) {
        missing_pool("NSString", &never_drained(), std::move(buffer));
    } else {
        pools().back().push_back(std::move(buffer));
    }
    return bytes;
}

void autoreleased_object(const char* class_name) {
    if (pools().empty()) missing_pool(class_name, nullptr, nullptr);
}

std::size_t open_pool_count() { return pools().size(); }

}  // namespace substitute

extern "C" {

void* objc_autoreleasePoolPush(void) {
    substitute::pools().emplace_back();
    // The token is the pool's depth, never 0.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(substitute::pools().size()));
}

void objc_autoreleasePoolPop(void* pool) {
    const auto depth = reinterpret_cast<std::uintptr_t>(pool);
    if (depth == 0 || depth > substitute::pools().size()) {
        fprintf(stderr, "substitute: autorelease pool popped that is not open\n");
        abort();
    }
    substitute::pools().resize(depth - 1);
}

ObjcClass objc_getClass(const char* name) {
    if (strcmp(name, "NSWorkspace") != 0) return nullptr;
    return substitute::as_class(substitute::workspace_class_object());
}

ObjcSel sel_registerName(const char* name) {
    // One stable address per name, as the runtime gives.
    static std::set<std::string>* names = new std::set<std::string>();
    return reinterpret_cast<ObjcSel>(const_cast<char*>(names->insert(name).first->c_str()));
}

}  // extern "C"

namespace apple {

// A message to nil yields nil or 0.
ObjcId send_returning_object(ObjcId receiver, ObjcSel selector) {
    using namespace substitute;
    if (receiver == nullptr) return nullptr;
    const ObjcObject* object = as_objc(object_of(receiver));
    const std::string name = name_of(selector);
    if (object != nullptr && object->kind == ObjcObject::Kind::WorkspaceClass &&
        name == "sharedWorkspace") {
        return as_id(shared_workspace_object());
    }
    if (object != nullptr && object->kind == ObjcObject::Kind::Workspace &&
        name == "frontmostApplication") {
        const ObjcObject* application = frontmost_application_object();
        if (application == nullptr) return nullptr;
        autoreleased_object("NSRunningApplication");
        return as_id(application);
    }
    unrecognized(name.c_str());
}

std::int32_t send_returning_int32(ObjcId receiver, ObjcSel selector) {
    using namespace substitute;
    if (receiver == nullptr) return 0;
    const ObjcObject* object = as_objc(object_of(receiver));
    if (object != nullptr && object->kind == ObjcObject::Kind::Application &&
        std::string(name_of(selector)) == "processIdentifier") {
        return object->process_id;
    }
    unrecognized(name_of(selector));
}

const char* send_returning_c_string(ObjcId receiver, ObjcSel selector) {
    using namespace substitute;
    if (receiver == nullptr) return nullptr;
    const Object* object = object_of(receiver);
    if (object->type_id == kStringTypeId && std::string(name_of(selector)) == "UTF8String") {
        return autoreleased_copy(static_cast<const OpaqueCFString*>(object)->utf8);
    }
    unrecognized(name_of(selector));
}

}  // namespace apple
