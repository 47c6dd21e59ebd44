// A growable array whose elements are left uninitialised: the passes write every element before
// they read it, and zero-filling buffers of millions of nodes first would cost a pass over memory.
#pragma once

#include <cstddef>
#include <memory>

namespace quillon {

template <typename T>
class scratchArray {
 public:
  scratchArray() = default;
  explicit scratchArray(std::size_t n) { reserve(n); size_ = n; }

  // Makes room for n elements, keeping nothing when it has to grow.
  void reserve(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new T[n]);
      capacity_ = n;
    }
  }
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  std::size_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quillon
