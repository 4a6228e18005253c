#include "protection/filter/big_array.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace morvane::bigarray {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMapFrom = std::size_t(1) << 20;  // smaller arrays stay on the heap

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Block allocate(std::size_t bytes) {
    if (bytes == 0) return {};
    if (bytes >= kMapFrom) {
        std::size_t size = roundUp(bytes, kHugePage);
        // Map one huge page more than needed and cut the ends, so that the block starts on a huge-page boundary.
        void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            auto start = reinterpret_cast<std::uintptr_t>(raw);
            std::uintptr_t aligned = roundUp(start, kHugePage);
            if (aligned > start) munmap(raw, aligned - start);
            std::size_t tail = (start + size + kHugePage) - (aligned + size);
            if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
            madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint; refused is fine
            return {reinterpret_cast<void*>(aligned), size, true};
        }
    }
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return {p, bytes, false};
}

void release(Block block) {
    if (!block.data) return;
    if (block.mapped) munmap(block.data, block.bytes);
    else std::free(block.data);
}

std::size_t trim(Block block, std::size_t keep) {
    if (!block.mapped) return block.bytes;
    std::size_t kept = std::max(roundUp(keep, kHugePage), kHugePage);
    if (kept < block.bytes) munmap(static_cast<char*>(block.data) + kept, block.bytes - kept);
    return std::min(kept, block.bytes);
}

}  // namespace morvane::bigarray
