// Autorelease pools as the Objective-C runtime keeps them: a stack, each pool holding what was
// autoreleased while it was the innermost; popping a pool drains it and every pool above it.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "apple/objc_runtime.h"
#include "apple/substitute/control.h"
#include "apple/substitute/internal.h"

namespace substitute {
namespace {

using Buffer = std::unique_ptr<char[]>;

std::vector<std::vector<Buffer>>& pools() {
    static auto* stack = new std::vector<std::vector<Buffer>>();
    return *stack;
}

long without_pool = 0;

// With no pool in place the runtime keeps the object until exit and, when asked to, says so.
void missing_pool(const char* class_name, std::vector<Buffer>* keep_until_exit, Buffer buffer) {
    ++without_pool;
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

void reset_autorelease_controls() { without_pool = 0; }

long autoreleased_without_pool() { return without_pool; }
long open_autorelease_pools() { return static_cast<long>(pools().size()); }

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

}  // extern "C"
