// PodArray: a growable array of trivially copyable values on malloc/realloc.
// Large tables and download bodies grow by realloc, which the C library can do
// by remapping pages instead of copying them, and they are never zero-filled,
// so each page is touched once, when it is written.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace sonarik::geo {

template <typename T>
class PodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;
    PodArray(PodArray&& o) noexcept { swap(o); }
    PodArray& operator=(PodArray&& o) noexcept {
        PodArray tmp(std::move(o));
        swap(tmp);
        return *this;
    }
    ~PodArray() { std::free(data_); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return cap_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    std::span<const T> span() const { return {data_, size_}; }

    void push_back(const T& v) {
        if (size_ == cap_) grow(size_ + 1);
        data_[size_++] = v;
    }
    void append(const T* p, size_t n) {
        if (n == 0) return;
        if (cap_ - size_ < n) grow(size_ + n);
        std::memcpy(data_ + size_, p, n * sizeof(T));
        size_ += n;
    }
    // Makes room for at least n values in total; contents are kept.
    void reserve(size_t n) {
        if (n > cap_) reallocate(n);
    }
    // Sets the size; new values are left uninitialised.
    void resize_uninitialized(size_t n) {
        reserve(n);
        size_ = n;
    }
    void clear() { size_ = 0; }
    // Gives back the unused capacity.
    void shrink_to_fit() {
        if (size_ == cap_) return;
        if (size_ == 0) {
            std::free(data_);
            data_ = nullptr;
            cap_ = 0;
            return;
        }
        reallocate(size_);
    }

private:
    void grow(size_t need) {
        size_t n = cap_ < 16 ? 16 : cap_ * 2;
        if (n < need) n = need;
        reallocate(n);
    }
    void reallocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = std::realloc(data_, n * sizeof(T));
        if (!p) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        cap_ = n;
    }
    void swap(PodArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

using Bytes = PodArray<char>;

inline std::string_view asText(const Bytes& b) { return {b.data(), b.size()}; }

}  // namespace sonarik::geo
