#pragma once
// Shared between the substitute's own files.

#include <string>

namespace substitute {

// Each part's share of reset(); reset() itself lives apart (control.cpp), so that a program
// links only the parts it calls.
void reset_object_controls();
void reset_preference_controls();
void reset_window_server_controls();
void reset_autorelease_controls();

// A copy of the text's bytes and its NUL that lives until the innermost autorelease pool is
// popped, as the buffer behind -[NSString UTF8String] does.
const char* autoreleased_copy(const std::string& text);
// An object handed back autoreleased; the substitute's own objects outlive every pool.
void autoreleased_object(const char* class_name);

}  // namespace substitute
