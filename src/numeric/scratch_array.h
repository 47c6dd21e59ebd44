// A growable array whose elements are left uninitialised: the passes write every element before
// they read it, and zero-filling buffers of millions of nodes first would cost a pass over memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "numeric/huge_pages.h"

namespace quillon {

template <typename T>
class scratchArray {
  static_assert(std::is_trivial<T>::value, "the elements are never constructed");

 public:
  scratchArray() = default;
  explicit scratchArray(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  scratchArray(const scratchArray& other) : scratchArray(other.size_) {
    std::copy(other.begin(), other.end(), begin());
  }
  scratchArray& operator=(const scratchArray& other) {
    if (this != &other) {
      resize(other.size_);
      std::copy(other.begin(), other.end(), begin());
    }
    return *this;
  }
  scratchArray(scratchArray&& other) noexcept
      : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = 0;
  }
  scratchArray& operator=(scratchArray&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 0;
    return *this;
  }

  // Makes room for n elements, keeping nothing when it has to grow.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    data_.reset();
    data_.reset(allocate(n));
    capacity_ = n;
  }
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  std::size_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  // Large buffers are aligned to 2 MB and offered huge pages: a fresh buffer of millions of nodes
  // then costs a few hundred page faults instead of a few hundred thousand.
  struct release {
    void operator()(T* p) const { std::free(p); }
  };
  static T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHugePage) {
      if (posix_memalign(&p, kHugePage, bytes) != 0) throw std::bad_alloc();
      offerHugePages(p, bytes);
    } else {
      p = std::malloc(bytes == 0 ? 1 : bytes);
      if (p == nullptr) throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }

  std::unique_ptr<T, release> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quillon
