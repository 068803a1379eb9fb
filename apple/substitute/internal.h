#pragma once
// Shared between the substitute's own files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "apple/core_graphics.h"
#include "apple/substitute/objects.h"

namespace substitute {

// Foundation objects of the substitute's own: the class, the shared workspace, applications.
struct ObjcObject final : Object {
    enum class Kind { WorkspaceClass, Workspace, Application };
    ObjcObject(Kind object_kind, std::int32_t pid)
        : Object(kObjcObjectTypeId, /*is_constant=*/true), kind(object_kind), process_id(pid) {}
    const Kind kind;
    const std::int32_t process_id;
};

// The workspace (window_server.cpp), for the runtime's sends (objc_runtime.cpp): the class
// (nullptr when a test says it is missing), the shared workspace, and the frontmost
// application (nullptr when there is none).
const ObjcObject* workspace_class_object();
const ObjcObject* shared_workspace_object();
const ObjcObject* frontmost_application_object();

// A copy of the text's bytes and its NUL that lives until the innermost autorelease pool is
// popped, as the buffer behind -[NSString UTF8String] does.
const char* autoreleased_copy(const std::string& text);
// An object handed back autoreleased; the substitute's own objects outlive every pool.
void autoreleased_object(const char* class_name);

// So that the next list or frontmost query reads the desktop afresh.
void forget_desktop_reading();

std::size_t open_pool_count();

}  // namespace substitute
