// File: tensor.h
//
// Tensor: a dense, row-major array of numbers with a shape, as the inference calculators pass
// them between each other. Memory is on the CPU and reached through views, as in MediaPipe:
//
//   Tensor tensor(Tensor::ElementType::kFloat32, Tensor::Shape{1, 192, 192, 3});
//   float* pixels = tensor.GetCpuWriteView().buffer<float>();
//   ...
//   const float* scores = other.GetCpuReadView().buffer<float>();
//
// Copying a tensor copies its elements (the loop, split and concatenate calculators copy tensors
// out of shared packets); moving empties the source (element type kNone, no dimensions).

#ifndef MEDIAPIPE_FRAMEWORK_FORMATS_TENSOR_H_
#define MEDIAPIPE_FRAMEWORK_FORMATS_TENSOR_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <vector>

#include "glog/logging.h"

namespace mediapipe {

class Tensor {
 public:
  enum class ElementType { kNone, kFloat32, kUInt8, kInt8 };

  struct Shape {
    Shape() = default;
    Shape(std::initializer_list<int> dimensions) : dims(dimensions) {}
    explicit Shape(std::vector<int> dimensions) : dims(std::move(dimensions)) {}
    // The product of the dimensions; 1 for a scalar (no dimensions).
    int num_elements() const;
    std::vector<int> dims;
  };

  // Read access to the elements; valid while the tensor lives and is not moved from.
  class CpuReadView {
   public:
    // REQUIRES: T matches the element type (checked in debug builds).
    template <typename T>
    const T* buffer() const {
      DCHECK(Matches<T>(element_type_)) << "Tensor read as the wrong element type.";
      return reinterpret_cast<const T*>(data_);
    }

   private:
    friend class Tensor;
    CpuReadView(const uint8_t* data, ElementType type) : data_(data), element_type_(type) {}
    const uint8_t* data_;
    ElementType element_type_;
  };

  // Write access to the elements; valid while the tensor lives and is not moved from.
  class CpuWriteView {
   public:
    // REQUIRES: T matches the element type (checked in debug builds).
    template <typename T>
    T* buffer() const {
      DCHECK(Matches<T>(element_type_)) << "Tensor written as the wrong element type.";
      return reinterpret_cast<T*>(data_);
    }

   private:
    friend class Tensor;
    CpuWriteView(uint8_t* data, ElementType type) : data_(data), element_type_(type) {}
    uint8_t* data_;
    ElementType element_type_;
  };

  // Allocates uninitialised elements. REQUIRES: every dimension >= 1.
  Tensor(ElementType element_type, const Shape& shape);
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(Tensor&& other) noexcept;
  Tensor(const Tensor& other);
  Tensor& operator=(const Tensor& other);

  ElementType element_type() const { return element_type_; }
  const Shape& shape() const { return shape_; }
  int element_size() const;
  int bytes() const { return shape_.num_elements() * element_size(); }

  CpuReadView GetCpuReadView() const { return {data_.get(), element_type_}; }
  CpuWriteView GetCpuWriteView() const { return {data_.get(), element_type_}; }

 private:
  template <typename T>
  static bool Matches(ElementType type) {
    switch (type) {
      case ElementType::kFloat32:
        return std::is_same_v<T, float>;
      case ElementType::kUInt8:
        return std::is_same_v<T, uint8_t>;
      case ElementType::kInt8:
        return std::is_same_v<T, int8_t>;
      case ElementType::kNone:
        break;
    }
    return false;
  }

  ElementType element_type_;
  Shape shape_;
  // Padded so that SIMD code may read one vector past the last element.
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_FORMATS_TENSOR_H_
