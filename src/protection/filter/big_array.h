#pragma once

// A growable array of plain values for the domain table. Small arrays live on the heap like a vector. Large
// ones get a memory mapping of their own, advised to use huge pages: a table of a million domains then costs a
// few dozen page faults instead of thousands when it is first filled (faults are slow, notably in virtual
// machines), and lookups miss the TLB less. Unused capacity at the end of a mapping is handed back to the
// system, so that reserving generously costs nothing that stays.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace morvane::bigarray {

// Raw memory: a mapping for large sizes (aligned to huge pages), the heap otherwise.
struct Block {
    void* data = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
};
Block allocate(std::size_t bytes);
void release(Block block);
// Gives the tail of a mapped block beyond `keep` bytes back to the system; answers the bytes still held.
std::size_t trim(Block block, std::size_t keep);

}  // namespace morvane::bigarray

namespace morvane {

template <class T>
    requires std::is_trivially_copyable_v<T>
class BigArray {
public:
    BigArray() = default;
    ~BigArray() { bigarray::release(block_); }
    BigArray(const BigArray& other) {
        reserve(other.size_);
        if (other.size_) std::memcpy(data(), other.data(), other.size_ * sizeof(T));
        size_ = other.size_;
    }
    BigArray(BigArray&& other) noexcept
        : block_(std::exchange(other.block_, {})), size_(std::exchange(other.size_, 0)) {}
    BigArray& operator=(BigArray other) noexcept {
        std::swap(block_, other.block_);
        std::swap(size_, other.size_);
        return *this;
    }

    T* data() { return static_cast<T*>(block_.data); }
    const T* data() const { return static_cast<const T*>(block_.data); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return block_.bytes / sizeof(T); }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

    void reserve(std::size_t n) {
        if (n <= capacity()) return;
        bigarray::Block grown = bigarray::allocate(n * sizeof(T));
        if (size_) std::memcpy(grown.data, block_.data, size_ * sizeof(T));
        bigarray::release(block_);
        block_ = grown;
    }

    // n copies of `value`, replacing the contents.
    void assign(std::size_t n, T value) {
        size_ = 0;
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) data()[i] = value;
        size_ = n;
    }

    void append(const T* values, std::size_t n) {
        if (size_ + n > capacity()) reserve(std::max(size_ + n, capacity() * 2));
        std::memcpy(data() + size_, values, n * sizeof(T));
        size_ += n;
    }
    void push_back(T value) { append(&value, 1); }
    // Makes room for n more elements at the end and answers where they start; their values are left unset.
    T* extend(std::size_t n) {
        if (size_ + n > capacity()) reserve(std::max(size_ + n, capacity() * 2));
        size_ += n;
        return data() + size_ - n;
    }
    void resize(std::size_t n) {
        if (n > size_) extend(n - size_);
        else size_ = n;
    }
    void clear() { size_ = 0; }

    // Lets go of capacity beyond the contents: a mapping is trimmed in place, a heap block is left as it is.
    void shrinkToFit() {
        if (block_.mapped) block_.bytes = bigarray::trim(block_, size_ * sizeof(T));
    }

private:
    bigarray::Block block_;
    std::size_t size_ = 0;
};

}  // namespace morvane
