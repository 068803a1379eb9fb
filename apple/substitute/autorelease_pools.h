#pragma once
// The runtime's autorelease pools, kept in objc_runtime.cpp.

#include <cstddef>
#include <string>

namespace substitute {

// A copy of the text's bytes and its NUL that lives until the innermost autorelease pool is
// popped, as the buffer behind -[NSString UTF8String] does.
const char* autoreleased_copy(const std::string& text);
// An object handed back autoreleased; the substitute's own objects outlive every pool.
void autoreleased_object(const char* class_name);

std::size_t open_pool_count();

}  // namespace substitute
