/*
 * Tests ParseModel on three model files read from NUVELA_RESOURCE_DIR and on small models built
 * with TestModelBuilder. One parameterized suite checks the published files, including their
 * operator counts after fp16 folding. Another runs a table of models that are each wrong in one
 * way, with the status code each should get. The remaining tests cover truncation, random bit
 * flips, misaligned input, folding, option reading and HalfToFloat on each class of half value.
 */
#include "mediapipe/util/tflite/model_parser.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/util/tflite/half.h"
#include "mediapipe/util/tflite/test_model_builder.h"

namespace mediapipe::tflite {
namespace {

using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::HasSubstr;

// A missing file reads as an empty vector rather than an error.
std::vector<uint8_t> ReadModel(const std::string& name) {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Each expectation is exact, since every half value can be represented in float.
TEST(HalfToFloatTest, ConvertsEveryClassOfValue) {
  EXPECT_EQ(HalfToFloat(0x3c00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xc000), -2.0f);
  EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
  EXPECT_EQ(HalfToFloat(0x7bff), 65504.0f);                  // largest normal
  EXPECT_EQ(HalfToFloat(0x0400), std::ldexp(1.0f, -14));     // smallest normal
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));     // smallest subnormal
  EXPECT_EQ(HalfToFloat(0x03ff), std::ldexp(1023.0f, -24));  // largest subnormal
  EXPECT_EQ(HalfToFloat(0x7c00), INFINITY);
  EXPECT_EQ(HalfToFloat(0xfc00), -INFINITY);
  // NaN is tested with isnan, because NaN never compares equal to itself.
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7e00)));
  // Negative zero compares equal to 0.0f, so only signbit tells it apart.
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)) && HalfToFloat(0x8000) == 0.0f);
}

// What the three published models hold, as the loader sees them.
struct PublishedModel {
  std::string file;
  std::vector<int> input_shape;
  // Number of graph outputs.
  int num_outputs;
  int num_conv2d;
  int num_custom;
};

class PublishedModelTest : public ::testing::TestWithParam<PublishedModel> {};

TEST_P(PublishedModelTest, ParsesAndFoldsItsFp16Weights) {
  const std::vector<uint8_t> file = ReadModel(GetParam().file);
  ASSERT_FALSE(file.empty());
  absl::StatusOr<Model> model = ParseModel(file);
  ASSERT_TRUE(model.ok()) << model.status();
  ASSERT_EQ(model->inputs.size(), 1);
  EXPECT_EQ(model->tensors[model->inputs[0]].shape, GetParam().input_shape);
  EXPECT_EQ(model->outputs.size(), GetParam().num_outputs);
  int conv2d = 0, custom = 0;
  for (const Operator& op : model->operators) {
    // Folding must have removed every DEQUANTIZE.
    EXPECT_NE(op.code, BuiltinOperator::kDequantize);
    conv2d += op.code == BuiltinOperator::kConv2D;
    custom += op.code == BuiltinOperator::kCustom;
    if (op.code == BuiltinOperator::kConv2D) {
      // Folded weights are real numbers of a sensible size.
      const TensorInfo& filter = model->tensors[op.inputs[1]];
      ASSERT_EQ(filter.type, TensorType::kFloat32);
      // The filter must hold one float per element, which shows that its data reached float_data.
      ASSERT_EQ(filter.float_data.size(), filter.num_elements());
      // The bound of 100 only checks that the weights have a sensible magnitude.
      for (float w : filter.float_data) ASSERT_TRUE(std::isfinite(w) && std::abs(w) < 100) << w;
    }
  }
  EXPECT_EQ(conv2d, GetParam().num_conv2d);
  EXPECT_EQ(custom, GetParam().num_custom);
}

// The fields in order are the file, the input shape, the graph output count, the CONV_2D count and
// the custom operator count.
INSTANTIATE_TEST_SUITE_P(
    Models, PublishedModelTest,
    ::testing::Values(
        PublishedModel{"face_detection_short_range.tflite", {1, 128, 128, 3}, 2, 21, 0},
        PublishedModel{"face_landmark.tflite", {1, 192, 192, 3}, 2, 25, 0},
        PublishedModel{"face_landmark_with_attention.tflite", {1, 192, 192, 3}, 7, 80, 11}));

// Every prefix of a valid file, from empty to one byte short, must fail with InvalidArgument,
// never with Unimplemented or success.
TEST(ParseModelTest, RejectsEveryTruncation) {
  const std::vector<uint8_t> file = ReadModel("face_detection_short_range.tflite");
  ASSERT_FALSE(file.empty());
  for (size_t size : {size_t{0}, size_t{7}, size_t{8}, size_t{64}, size_t{4096}, file.size() / 2,
                      file.size() - 1}) {
    EXPECT_EQ(ParseModel(absl::MakeConstSpan(file.data(), size)).status().code(),
              absl::StatusCode::kInvalidArgument)
        << size;
  }
}

// Flipped bytes anywhere may or may not make the file invalid, but never crash the loader
// (and, under the sanitizers, never make it read out of bounds).
TEST(ParseModelTest, SurvivesCorruptBytes) {
  const std::vector<uint8_t> original = ReadModel("face_detection_short_range.tflite");
  ASSERT_FALSE(original.empty());
  // The fixed seed keeps the flips the same on every run.
  std::mt19937 random(42);
  std::uniform_int_distribution<size_t> position(0, original.size() - 1);
  // The structure lives at the ends of the file; the middle is weights.
  std::uniform_int_distribution<size_t> near_end(original.size() - 20000, original.size() - 1);
  int rejected = 0;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> file = original;
    for (int flip = 0; flip < 4; ++flip) {
      // Odd trials flip bits anywhere, even trials near the end; all four flips in a trial hit the
      // same bit position, trial % 8.
      file[trial % 2 ? position(random) : near_end(random)] ^= 1 << (trial % 8);
    }
    rejected += !ParseModel(file).ok();
  }
  // At least one of the 200 corrupted files must be rejected, which shows the flips reach checked
  // data.
  EXPECT_GT(rejected, 0);
}

// The vector's storage comes from operator new and so is aligned for uint64_t. Starting one byte
// in makes ParseModel take its copying path.
TEST(ParseModelTest, AcceptsAnyAlignment) {
  const std::vector<uint8_t> file = ReadModel("face_detection_short_range.tflite");
  std::vector<uint8_t> shifted(file.size() + 1);
  std::copy(file.begin(), file.end(), shifted.begin() + 1);
  EXPECT_TRUE(ParseModel(absl::MakeConstSpan(shifted.data() + 1, file.size())).ok());
}

// The halves 0x3c00 and 0xc000 are 1.0 and -2.0, as HalfToFloatTest shows. After folding, the ADD
// reads them as floats from the former DEQUANTIZE output.
TEST(ParseModelTest, FoldsDequantizeOfFp16Constants) {
  TestModelBuilder b;
  const int in = b.AddTensor({2});
  const int half = b.AddFp16Constant({2}, {0x3c00, 0xc000});
  const int weights = b.AddTensor({2});
  const int out = b.AddTensor({2});
  b.AddOperator(BuiltinOperator::kDequantize, {half}, {weights});
  b.AddOperator(BuiltinOperator::kAdd, {in, weights}, {out});
  b.SetGraph({in}, {out});
  absl::StatusOr<Model> model = ParseModel(b.Build());
  ASSERT_TRUE(model.ok()) << model.status();
  ASSERT_EQ(model->operators.size(), 1);
  EXPECT_EQ(model->operators[0].code, BuiltinOperator::kAdd);
  EXPECT_THAT(model->tensors[weights].float_data, ElementsAre(1.0f, -2.0f));
}

// The second list sets Int fields and the third sets Byte fields, matching how ReadOptions reads
// each one. Distinct values catch a swapped width and height.
TEST(ParseModelTest, ReadsBuiltinOptions) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 8, 8, 2});
  const int out = b.AddTensor({1, 4, 4, 2});
  namespace p = schema::pool2d;
  b.AddOperator(BuiltinOperator::kMaxPool2D, {in}, {out},
                {schema::OptionsType::kPool2D,
                 {{p::kStrideW, 2}, {p::kStrideH, 3}, {p::kFilterWidth, 4}, {p::kFilterHeight, 5}},
                 {{p::kPadding, 1}, {p::kActivation, 3}}});
  b.SetGraph({in}, {out});
  absl::StatusOr<Model> model = ParseModel(b.Build());
  ASSERT_TRUE(model.ok()) << model.status();
  const OperatorOptions& o = model->operators[0].options;
  EXPECT_EQ(o.stride_w, 2);
  EXPECT_EQ(o.stride_h, 3);
  EXPECT_EQ(o.filter_w, 4);
  EXPECT_EQ(o.filter_h, 5);
  // Padding byte 1 reads as kValid and activation byte 3 as kRelu6.
  EXPECT_EQ(o.padding, Padding::kValid);
  EXPECT_EQ(o.activation, Activation::kRelu6);
}

// A model that is wrong in exactly one way.
struct BadModel {
  std::string name;
  std::function<void(TestModelBuilder&)> build;
  absl::StatusCode code;
};

class BadModelTest : public ::testing::TestWithParam<BadModel> {};

// Only the status code is compared, so a case passes whichever check of that class rejects it.
TEST_P(BadModelTest, IsRejected) {
  TestModelBuilder b;
  GetParam().build(b);
  EXPECT_EQ(ParseModel(b.Build()).status().code(), GetParam().code);
}

// in -> RELU -> out, with one thing changed by `change`.
BadModel ReluWith(std::string name, absl::StatusCode code,
                  std::function<void(TestModelBuilder&, int in, int out)> change) {
  // Both tensors are {1, 2}; `change` adds every operator and sets the graph's inputs and outputs.
  return {std::move(name),
          [change](TestModelBuilder& b) {
            const int in = b.AddTensor({1, 2});
            const int out = b.AddTensor({1, 2});
            change(b, in, out);
          },
          code};
}

constexpr auto kInvalid = absl::StatusCode::kInvalidArgument;
constexpr auto kUnimplemented = absl::StatusCode::kUnimplemented;

INSTANTIATE_TEST_SUITE_P(
    Cases, BadModelTest,
    ::testing::Values(
        ReluWith("InputIndexOutOfRange", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // Index 99 is past the tensor count, so ReadIndices fails.
                   b.AddOperator(BuiltinOperator::kRelu, {99}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("AbsentOutput", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // -1 is accepted only among operator inputs.
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {-1});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("ReadBeforeWrite", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   const int mid = b.AddTensor({1, 2});
                   // Operator 0 reads mid, which only operator 1 writes.
                   b.AddOperator(BuiltinOperator::kRelu, {mid}, {out});
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {mid});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("WritesAConstant", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   const int constant = b.AddConstant({1, 2}, {1, 2});
                   // CheckDataflow treats constants as already having values, so writing one
                   // fails.
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {constant});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("WritesTwice", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   // The second write of out is rejected.
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("OutputNeverWritten", kInvalid,
                 [](TestModelBuilder& b, int in, int out) { b.SetGraph({in}, {out}); }),
        ReluWith("InputIsAConstant", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   const int constant = b.AddConstant({1, 2}, {1, 2});
                   b.AddOperator(BuiltinOperator::kRelu, {constant}, {out});
                   // A constant listed as a graph input fails CheckDataflow's input check.
                   b.SetGraph({constant}, {out});
                 }),
        ReluWith("ConstantOfWrongSize", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // Twelve bytes fit neither 2 elements at 4 bytes nor at 2, so ReadConstant
                   // rejects them whatever the type.
                   const int bias = b.AddRawConstant({1, 2}, 0, std::vector<uint8_t>(12));
                   b.AddOperator(BuiltinOperator::kAdd, {in, bias}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("ZeroDimension", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // The {1, 0} tensor fails in ReadShape before its use as an input is ever
                   // checked.
                   const int empty = b.AddTensor({1, 0});
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   b.SetGraph({in, empty}, {out});
                 }),
        ReluWith("RankSeven", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   // Seven dimensions exceed kMaxTensorRank even though each is 1; the tensor is
                   // never used.
                   b.AddTensor({1, 1, 1, 1, 1, 1, 1});
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("ComputedInt8Tensor", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   // Rejected by ReadTensor's type check before the graph is looked at.
                   b.AddTensor({1, 2}, /*int8*/ 9);
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("HugeTensor", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   // 4096 cubed is 2^36 elements, which is over kMaxTensorElements.
                   b.AddTensor({4096, 4096, 4096});
                   b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("OptionsOfAnotherOperator", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // Pool2D options on an ADD do not match what ExpectedOptions gives for ADD.
                   b.AddOperator(BuiltinOperator::kAdd, {in, in}, {out},
                                 {schema::OptionsType::kPool2D, {}, {}});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("UnknownPadding", kInvalid,
                 [](TestModelBuilder& b, int in, int out) {
                   // Padding byte 7 is neither 0 nor 1.
                   b.AddOperator(
                       BuiltinOperator::kMaxPool2D, {in}, {out},
                       {schema::OptionsType::kPool2D, {}, {{schema::pool2d::kPadding, 7}}});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("TanhActivation", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   // Activation byte 4 is past the range 0 to 3, which is Unimplemented rather
                   // than InvalidArgument.
                   b.AddOperator(
                       BuiltinOperator::kAdd, {in, in}, {out},
                       {schema::OptionsType::kAdd, {}, {{schema::add_mul::kActivation, 4}}});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("DequantizeOfComputedTensor", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   // in has no fp16 data, so FoldDequantize refuses to fold this operator.
                   b.AddOperator(BuiltinOperator::kDequantize, {in}, {out});
                   b.SetGraph({in}, {out});
                 }),
        ReluWith("Fp16ReadWithoutDequantize", kUnimplemented,
                 [](TestModelBuilder& b, int in, int out) {
                   const int half = b.AddFp16Constant({1, 2}, {0x3c00, 0x3c00});
                   // The ADD reads the fp16 constant directly, which FoldDequantize's scan of the
                   // remaining inputs rejects.
                   b.AddOperator(BuiltinOperator::kAdd, {in, half}, {out});
                   b.SetGraph({in}, {out});
                 })),
    [](const auto& info) { return info.param.name; });

TEST(ParseModelTest, RejectsForeignFiles) {
  // Sixty-four zero bytes fail verification.
  EXPECT_EQ(ParseModel(std::vector<uint8_t>(64, 0)).status().code(), kInvalid);
  std::vector<uint8_t> file = ReadModel("face_landmark.tflite");
  ASSERT_GT(file.size(), 8);
  file[4] = 'X';  // file identifier "TFL3" -> "XFL3"
  // The message, not only the code, identifies a failed verification.
  EXPECT_THAT(ParseModel(file).status().message(), HasSubstr("not a TensorFlow Lite model"));
}

}  // namespace
}  // namespace mediapipe::tflite
