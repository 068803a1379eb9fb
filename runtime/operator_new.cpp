// Replaces the global allocation functions, so that running out of memory ends the run as
// both programs must. Linked into each executable as an object, so the replacement always wins.

#include "runtime/allocation.h"

#include <stdlib.h>

#include <new>

void* operator new(std::size_t size) { return runtime::allocate(size); }
void* operator new[](std::size_t size) { return runtime::allocate(size); }
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { free(memory); }
