#pragma once
// The workspace's objects, made in window_server.cpp, for the runtime's sends (objc_runtime.cpp)
// and the test controls.

#include <cstdint>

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

// The class (nullptr when a test says it is missing), the shared workspace, and the frontmost
// application (nullptr when there is none).
const ObjcObject* workspace_class_object();
const ObjcObject* shared_workspace_object();
const ObjcObject* frontmost_application_object();

// So that the next list or frontmost query reads the desktop afresh.
void forget_desktop_reading();

}  // namespace substitute
