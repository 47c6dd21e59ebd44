// A growable array whose elements are left uninitialised: the passes write every element before
// they read it, and zero-filling buffers of millions of nodes first would cost a pass over memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "numeric/recycled_buffers.h"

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
  scratchArray(std::initializer_list<T> values) : scratchArray(values.size()) {
    std::copy(values.begin(), values.end(), begin());
  }
  explicit scratchArray(const std::vector<T>& values) : scratchArray(values.size()) {
    std::copy(values.begin(), values.end(), begin());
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
      : data_(other.data_), size_(other.size_), capacity_(other.capacity_), bytes_(other.bytes_) {
    other.data_ = nullptr;
    other.bytes_ = 0;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  scratchArray& operator=(scratchArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = other.data_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      bytes_ = other.bytes_;
      other.data_ = nullptr;
      other.bytes_ = 0;
      other.size_ = 0;
      other.capacity_ = 0;
    }
    return *this;
  }
  ~scratchArray() { release(); }

  // Makes room for n elements, keeping nothing when it has to grow.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    release();
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kRecycledBytes) {
      data_ = static_cast<T*>(takeBuffer(bytes, bytes_));
      capacity_ = bytes_ / sizeof(T);
    } else {
      data_ = static_cast<T*>(std::malloc(bytes == 0 ? 1 : bytes));
      if (data_ == nullptr) throw std::bad_alloc();
      capacity_ = n;
      bytes_ = bytes;
    }
  }
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  // Large buffers come from, and go back to, the buffers kept between calls.
  void release() {
    if (data_ == nullptr) return;
    if (bytes_ >= kRecycledBytes) {
      giveBackBuffer(data_, bytes_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    bytes_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t bytes_ = 0;  // what data_ was allocated with
};

}  // namespace quillon
