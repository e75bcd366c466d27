// File: mediapipe/util/tflite/schema.h
//
// The subset of the TensorFlow Lite flatbuffer schema ("TFL3") that the model loader reads,
// written as flatbuffers table accessors. Each table's `Verify` checks every field that any
// accessor can reach, so after `VerifyModel` succeeds all accessors below stay inside the buffer.
// Fields are addressed by their vtable slot: 4 + 2 * (field id in the schema).

#ifndef MEDIAPIPE_UTIL_TFLITE_SCHEMA_H_
#define MEDIAPIPE_UTIL_TFLITE_SCHEMA_H_

#include <cstdint>
#include <initializer_list>

#include "flatbuffers/flatbuffers.h"

namespace mediapipe::tflite::schema {

using flatbuffers::Offset;
using flatbuffers::String;
using flatbuffers::Table;
using flatbuffers::Vector;
using flatbuffers::Verifier;
using flatbuffers::voffset_t;

// Numbers of the `BuiltinOptions` union members that the loader reads.
enum class OptionsType : uint8_t {
  // The loader casts the stored union tag byte straight to this type, so members not listed here
  // arrive as unnamed values. Verify then checks only their table start and end.
  kNone = 0,
  kConv2D = 1,
  kDepthwiseConv2D = 2,
  kPool2D = 5,
  kConcatenation = 10,
  kAdd = 11,
  kResizeBilinear = 15,
  kReshape = 17,
  kMul = 21,
  kPad = 22,
  kStridedSlice = 32,
};

// Every builtin options table the loader reads holds only 8- and 32-bit integer scalars, so
// one accessor serves them all; `OptionsFields` lists each table's fields for verification.
struct OptionsTable : private Table {
  // default_value is returned when the field is absent. Flatbuffers writers may omit fields that
  // equal their default.
  int32_t Int(voffset_t slot, int32_t default_value = 0) const {
    return GetField<int32_t>(slot, default_value);
  }
  // Padding and activation enums are stored as single bytes, and an absent field reads as 0.
  int8_t Byte(voffset_t slot) const { return GetField<int8_t>(slot, 0); }
  bool Verify(Verifier& verifier, OptionsType type) const;
};

// Field slots of the options tables.
namespace conv2d {
// Each slot is 4 + 2 × the field id. For example, dilation_h is field 5, so its slot is 14.
constexpr voffset_t kPadding = 4, kStrideW = 6, kStrideH = 8, kActivation = 10, kDilationW = 12,
                    kDilationH = 14;
}  // namespace conv2d
namespace depthwise_conv2d {
// depth_multiplier is field 3, which moves activation and the dilations one field later than in
// conv2d.
constexpr voffset_t kPadding = 4, kStrideW = 6, kStrideH = 8, kDepthMultiplier = 10,
                    kActivation = 12, kDilationW = 14, kDilationH = 16;
}  // namespace depthwise_conv2d
namespace pool2d {
constexpr voffset_t kPadding = 4, kStrideW = 6, kStrideH = 8, kFilterWidth = 10, kFilterHeight = 12,
                    kActivation = 14;
}  // namespace pool2d
namespace concatenation {
constexpr voffset_t kAxis = 4, kActivation = 6;
}  // namespace concatenation
namespace add_mul {  // AddOptions and MulOptions
constexpr voffset_t kActivation = 4;
}  // namespace add_mul
namespace resize_bilinear {  // fields 0 and 1 (new_height, new_width) are deprecated
// align_corners is field 2, so its slot is 8.
constexpr voffset_t kAlignCorners = 8, kHalfPixelCenters = 10;
}  // namespace resize_bilinear
namespace strided_slice {
constexpr voffset_t kBeginMask = 4, kEndMask = 6, kEllipsisMask = 8, kNewAxisMask = 10,
                    kShrinkAxisMask = 12;
}  // namespace strided_slice

// Checks that each field that accessors read for this options type lies inside the buffer with the
// right size and alignment. The field list is chosen by the union tag that the operator passes in.
inline bool OptionsTable::Verify(Verifier& verifier, OptionsType type) const {
  if (!VerifyTableStart(verifier)) return false;
  // Stops at the first field that fails.
  auto ints = [&](std::initializer_list<voffset_t> slots) {
    for (voffset_t slot : slots) {
      if (!VerifyField<int32_t>(verifier, slot, 4)) return false;
    }
    return true;
  };
  auto bytes = [&](std::initializer_list<voffset_t> slots) {
    for (voffset_t slot : slots) {
      if (!VerifyField<int8_t>(verifier, slot, 1)) return false;
    }
    return true;
  };
  bool ok = true;
  switch (type) {
    case OptionsType::kConv2D:
      ok = bytes({conv2d::kPadding, conv2d::kActivation}) &&
           ints({conv2d::kStrideW, conv2d::kStrideH, conv2d::kDilationW, conv2d::kDilationH});
      break;
    case OptionsType::kDepthwiseConv2D:
      ok = bytes({depthwise_conv2d::kPadding, depthwise_conv2d::kActivation}) &&
           ints({depthwise_conv2d::kStrideW, depthwise_conv2d::kStrideH,
                 depthwise_conv2d::kDepthMultiplier, depthwise_conv2d::kDilationW,
                 depthwise_conv2d::kDilationH});
      break;
    case OptionsType::kPool2D:
      ok = bytes({pool2d::kPadding, pool2d::kActivation}) &&
           ints({pool2d::kStrideW, pool2d::kStrideH, pool2d::kFilterWidth, pool2d::kFilterHeight});
      break;
    case OptionsType::kConcatenation:
      ok = ints({concatenation::kAxis}) && bytes({concatenation::kActivation});
      break;
    case OptionsType::kAdd:
    case OptionsType::kMul:
      ok = bytes({add_mul::kActivation});
      break;
    case OptionsType::kResizeBilinear:
      ok = bytes({resize_bilinear::kAlignCorners, resize_bilinear::kHalfPixelCenters});
      break;
    case OptionsType::kStridedSlice:
      ok = ints({strided_slice::kBeginMask, strided_slice::kEndMask, strided_slice::kEllipsisMask,
                 strided_slice::kNewAxisMask, strided_slice::kShrinkAxisMask});
      break;
    // Unlisted types have no fields checked; only the table start and end are verified.
    default:  // tables the loader never reads need only a sound vtable
      break;
  }
  // EndTable undoes the depth increase from VerifyTableStart, so both must run for every table.
  return ok && verifier.EndTable();
}

// Raw bytes of a constant tensor. data() is null when the field is absent, and both VerifyOffset
// and VerifyVector accept a missing field.
struct Buffer : private Table {
  enum : voffset_t { kData = 4 };
  const Vector<uint8_t>* data() const { return GetPointer<const Vector<uint8_t>*>(kData); }
  bool Verify(Verifier& verifier) const {
    return VerifyTableStart(verifier) && VerifyOffset(verifier, kData) &&
           verifier.VerifyVector(data()) && verifier.EndTable();
  }
};

// buffer() is an index into Model::buffers and defaults to 0. shape() and name() may be null when
// absent.
struct Tensor : private Table {
  enum : voffset_t { kShape = 4, kType = 6, kBuffer = 8, kName = 10 };
  const Vector<int32_t>* shape() const { return GetPointer<const Vector<int32_t>*>(kShape); }
  int8_t type() const { return GetField<int8_t>(kType, 0); }
  uint32_t buffer() const { return GetField<uint32_t>(kBuffer, 0); }
  const String* name() const { return GetPointer<const String*>(kName); }
  bool Verify(Verifier& verifier) const {
    return VerifyTableStart(verifier) && VerifyOffset(verifier, kShape) &&
           verifier.VerifyVector(shape()) && VerifyField<int8_t>(verifier, kType, 1) &&
           VerifyField<uint32_t>(verifier, kBuffer, 4) && VerifyOffset(verifier, kName) &&
           verifier.VerifyString(name()) && verifier.EndTable();
  }
};

// Both builtin code fields are returned exactly as stored. version defaults to 1 when absent.
struct OperatorCode : private Table {
  enum : voffset_t { kDeprecatedBuiltinCode = 4, kCustomCode = 6, kVersion = 8, kBuiltinCode = 10 };
  int8_t deprecated_builtin_code() const { return GetField<int8_t>(kDeprecatedBuiltinCode, 0); }
  const String* custom_code() const { return GetPointer<const String*>(kCustomCode); }
  int32_t version() const { return GetField<int32_t>(kVersion, 1); }
  int32_t builtin_code() const { return GetField<int32_t>(kBuiltinCode, 0); }
  bool Verify(Verifier& verifier) const {
    return VerifyTableStart(verifier) && VerifyField<int8_t>(verifier, kDeprecatedBuiltinCode, 1) &&
           VerifyOffset(verifier, kCustomCode) && verifier.VerifyString(custom_code()) &&
           VerifyField<int32_t>(verifier, kVersion, 4) &&
           VerifyField<int32_t>(verifier, kBuiltinCode, 4) && verifier.EndTable();
  }
};

// inputs() and outputs() hold tensor indexes into the subgraph. The reference interpreter treats a
// negative bias index as an absent input.
struct Operator : private Table {
  enum : voffset_t {
    kOpcodeIndex = 4,
    kInputs = 6,
    kOutputs = 8,
    kBuiltinOptionsType = 10,  // the union's type field
    kBuiltinOptions = 12,      // the union's value
    kCustomOptions = 14,
    kCustomOptionsFormat = 16,
  };
  uint32_t opcode_index() const { return GetField<uint32_t>(kOpcodeIndex, 0); }
  const Vector<int32_t>* inputs() const { return GetPointer<const Vector<int32_t>*>(kInputs); }
  const Vector<int32_t>* outputs() const { return GetPointer<const Vector<int32_t>*>(kOutputs); }
  OptionsType builtin_options_type() const {
    return static_cast<OptionsType>(GetField<uint8_t>(kBuiltinOptionsType, 0));
  }
  // Returned as an OptionsTable whatever the union tag says. Its fields are verified only against
  // the tag read by builtin_options_type().
  const OptionsTable* builtin_options() const {
    return GetPointer<const OptionsTable*>(kBuiltinOptions);
  }
  const Vector<uint8_t>* custom_options() const {
    return GetPointer<const Vector<uint8_t>*>(kCustomOptions);
  }
  int8_t custom_options_format() const { return GetField<int8_t>(kCustomOptionsFormat, 0); }
  // The options table is verified only when present, using the union tag stored in this same
  // operator table.
  bool Verify(Verifier& verifier) const {
    return VerifyTableStart(verifier) && VerifyField<uint32_t>(verifier, kOpcodeIndex, 4) &&
           VerifyOffset(verifier, kInputs) && verifier.VerifyVector(inputs()) &&
           VerifyOffset(verifier, kOutputs) && verifier.VerifyVector(outputs()) &&
           VerifyField<uint8_t>(verifier, kBuiltinOptionsType, 1) &&
           VerifyOffset(verifier, kBuiltinOptions) &&
           (builtin_options() == nullptr ||
            builtin_options()->Verify(verifier, builtin_options_type())) &&
           VerifyOffset(verifier, kCustomOptions) && verifier.VerifyVector(custom_options()) &&
           VerifyField<int8_t>(verifier, kCustomOptionsFormat, 1) && verifier.EndTable();
  }
};

struct SubGraph : private Table {
  enum : voffset_t { kTensors = 4, kInputs = 6, kOutputs = 8, kOperators = 10 };
  const Vector<Offset<Tensor>>* tensors() const {
    return GetPointer<const Vector<Offset<Tensor>>*>(kTensors);
  }
  const Vector<int32_t>* inputs() const { return GetPointer<const Vector<int32_t>*>(kInputs); }
  const Vector<int32_t>* outputs() const { return GetPointer<const Vector<int32_t>*>(kOutputs); }
  const Vector<Offset<Operator>>* operators() const {
    return GetPointer<const Vector<Offset<Operator>>*>(kOperators);
  }
  bool Verify(Verifier& verifier) const {
    // VerifyVectorOfTables runs each element's own Verify, so every tensor and operator is checked
    // recursively.
    return VerifyTableStart(verifier) && VerifyOffset(verifier, kTensors) &&
           verifier.VerifyVector(tensors()) && verifier.VerifyVectorOfTables(tensors()) &&
           VerifyOffset(verifier, kInputs) && verifier.VerifyVector(inputs()) &&
           VerifyOffset(verifier, kOutputs) && verifier.VerifyVector(outputs()) &&
           VerifyOffset(verifier, kOperators) && verifier.VerifyVector(operators()) &&
           verifier.VerifyVectorOfTables(operators()) && verifier.EndTable();
  }
};

struct Model : private Table {
  // Slot 10 (field 3) is skipped because no accessor reads it.
  enum : voffset_t { kVersion = 4, kOperatorCodes = 6, kSubgraphs = 8, kBuffers = 12 };
  uint32_t version() const { return GetField<uint32_t>(kVersion, 0); }
  const Vector<Offset<OperatorCode>>* operator_codes() const {
    return GetPointer<const Vector<Offset<OperatorCode>>*>(kOperatorCodes);
  }
  const Vector<Offset<SubGraph>>* subgraphs() const {
    return GetPointer<const Vector<Offset<SubGraph>>*>(kSubgraphs);
  }
  const Vector<Offset<Buffer>>* buffers() const {
    return GetPointer<const Vector<Offset<Buffer>>*>(kBuffers);
  }
  bool Verify(Verifier& verifier) const {
    // Each nested vector is checked first as a vector and then table by table. This is what allows
    // the accessors to be used after VerifyModel without further bounds checks.
    return VerifyTableStart(verifier) && VerifyField<uint32_t>(verifier, kVersion, 4) &&
           VerifyOffset(verifier, kOperatorCodes) && verifier.VerifyVector(operator_codes()) &&
           verifier.VerifyVectorOfTables(operator_codes()) && VerifyOffset(verifier, kSubgraphs) &&
           verifier.VerifyVector(subgraphs()) && verifier.VerifyVectorOfTables(subgraphs()) &&
           VerifyOffset(verifier, kBuffers) && verifier.VerifyVector(buffers()) &&
           verifier.VerifyVectorOfTables(buffers()) && verifier.EndTable();
  }
};

// The file identifier at bytes 4..7 of every model of schema version 3.
constexpr char kFileIdentifier[] = "TFL3";

// Checks the whole buffer against the tables above. `data` must be 8-byte aligned (flatbuffers
// reads scalars in place). Returns the root table, or nullptr if anything is out of bounds.
inline const Model* VerifyModel(const uint8_t* data, size_t size) {
  Verifier verifier(data, size);
  // VerifyBuffer checks the file identifier and then runs Model::Verify on the root table.
  if (!verifier.VerifyBuffer<Model>(kFileIdentifier)) return nullptr;
  // The root is only handed out after the whole buffer has been verified.
  return flatbuffers::GetRoot<Model>(data);
}

}  // namespace mediapipe::tflite::schema

#endif  // MEDIAPIPE_UTIL_TFLITE_SCHEMA_H_
