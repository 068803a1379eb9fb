#pragma once
// The global allocation functions' one source of memory, and what running out of memory does
// in both programs: one line on standard error, then abort, without unwinding and without
// writing out buffered standard output. The replaced operators are in operator_new.cpp, the
// programs' source of memory in memory_source.cpp, the one-line end in out_of_memory.cpp:
// three files because each is linked its own way (see CMakeLists.txt).

#include <cstddef>

namespace runtime {

// Never returns NULL. The programs get runtime/memory_source.cpp; the tests link their own, with
// counting and failure on demand.
void* allocate(std::size_t size);

[[noreturn]] void out_of_memory(std::size_t size);

}  // namespace runtime
