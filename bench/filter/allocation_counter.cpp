// Replaces the global allocation functions to count calls, so that a benchmark can show a hot path makes none.
// Kept in a file of its own so the compiler never inlines them into the code it measures.

#include <cstdlib>
#include <new>

std::size_t gAllocations = 0;

void* operator new(std::size_t size) {
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
