// The programs' source of memory: malloc, and the one end when it has none.

#include <stdlib.h>

#include "runtime/allocation.h"

void* runtime::allocate(std::size_t size) {
    void* memory = malloc(size == 0 ? 1 : size);
    if (memory == nullptr) out_of_memory(size);
    return memory;
}
