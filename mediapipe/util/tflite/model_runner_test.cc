/*
 * Tests ModelRunner against a plain-loop reference, RunNaiveReference, on real face models and on
 * one-operator graphs built with TestModelBuilder, and checks the status codes Load returns for
 * models it rejects. Most tests follow one path: obtain model bytes, Load them with a resolver,
 * copy the input into Input(0), Invoke, and compare Output(i) with the reference computed from a
 * fresh ParseModel of the same bytes. Three parameterized suites cover face models, single
 * operators and unrunnable models. Standalone tests cover custom operators placed between XNNPACK
 * operators, concatenation, unread results, thread pools, fuzz seeds and a missing resolver entry.
 */
#include "mediapipe/util/tflite/model_runner.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/util/tflite/model_parser.h"
#include "mediapipe/util/tflite/naive_reference.h"
#include "mediapipe/util/tflite/test_images.h"
#include "mediapipe/util/tflite/test_model_builder.h"

namespace mediapipe::tflite {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A missing file yields an empty vector rather than an error; FaceModelTest asserts that the
// vector is non-empty, while other callers rely on Load failing.
std::vector<uint8_t> ReadModel(const std::string& name) {
  std::ifstream file(std::string(NUVELA_RESOURCE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

const std::string kSergeyPng = std::string(NUVELA_SOURCE_DIR) + "/testdata/mediapipe/sergey.png";

// One model on a crop of MediaPipe's test face. `pixel_outputs` marks outputs in input pixels,
// which are compared to 1e-3 absolute; the others to 1e-4 relative.
struct FaceModelCase {
  std::string name;
  std::string file;
  int size;                              // input is size x size x 3
  float low, high;                       // input value range
  float crop_left, crop_top, crop_side;  // in sergey.png's 600 x 600 pixels
  // There is one flag per model output, and its size must equal num_outputs() or the test stops at
  // the size assertion below.
  std::vector<bool> pixel_outputs;
  int score_output;  // a logit that is positive when the input shows a face
};

class FaceModelTest : public ::testing::TestWithParam<FaceModelCase> {};

// The runner (XNNPACK and custom kernels, in stages) agrees with plain loops on a real face.
TEST_P(FaceModelTest, MatchesNaiveReferenceOnFaceCrop) {
  const FaceModelCase& c = GetParam();
  const std::vector<uint8_t> file = ReadModel(c.file);
  ASSERT_FALSE(file.empty()) << c.file;
  absl::StatusOr<RgbImage> image = DecodePngFile(kSergeyPng);
  ASSERT_TRUE(image.ok()) << image.status();
  // The one input tensor is cut from the test image using the case's crop fields, at the case's
  // size and value range.
  const std::vector<float> input =
      CropToTensor(*image, c.crop_left, c.crop_top, c.crop_side, c.size, c.low, c.high);

  auto runner = ModelRunner::Load(file, MediaPipeOpResolver());
  ASSERT_TRUE(runner.ok()) << runner.status();
  ASSERT_EQ((*runner)->num_inputs(), 1);
  // The input is checked as batch 1, size x size pixels and 3 channels before any data is written.
  EXPECT_THAT((*runner)->input_shape(0), ::testing::ElementsAre(1, c.size, c.size, 3));
  std::copy(input.begin(), input.end(), (*runner)->Input(0).begin());
  ASSERT_TRUE((*runner)->Invoke().ok());

  // The model is parsed again for the reference because the runner exposes no parsed model of its
  // own.
  absl::StatusOr<Model> model = ParseModel(file);
  ASSERT_TRUE(model.ok()) << model.status();
  auto expected = RunNaiveReference(*model, {input});
  ASSERT_TRUE(expected.ok()) << expected.status();
  ASSERT_EQ((*runner)->num_outputs(), static_cast<int>(c.pixel_outputs.size()));
  for (int i = 0; i < (*runner)->num_outputs(); ++i) {
    absl::Span<const float> got = (*runner)->Output(i);
    const std::vector<float>& want = (*expected)[i];
    ASSERT_EQ(got.size(), want.size()) << "output " << i;
    double worst = 0;
    for (size_t k = 0; k < want.size(); ++k) {
      const double error = std::abs(got[k] - want[k]);
      // Pixel outputs allow 1e-3 absolute error; the others allow 1e-4 times max(1, |want|), so
      // want = 50 allows 5e-3 and want = 0.2 allows 1e-4.
      const double allowed =
          c.pixel_outputs[i] ? 1e-3 : 1e-4 * std::max(1.0, std::abs(double{want[k]}));
      // The worst ratio of error to allowance stays at or below 1 whenever the loop finishes, and
      // it is kept as a measure of headroom.
      worst = std::max(worst, error / allowed);
      ASSERT_LE(error, allowed) << "output " << i << " element " << k << ": " << got[k] << " vs "
                                << want[k];
    }
    // The ratio is written as a test property, one per output index, so runs can be compared
    // without failing.
    RecordProperty("worst_error_ratio_" + std::to_string(i), std::to_string(worst));
  }
  absl::Span<const float> scores = (*runner)->Output(c.score_output);
  // The chosen score output must have at least one positive logit, which shows the crop was read
  // as a face rather than merely matched to the reference.
  EXPECT_GT(*std::max_element(scores.begin(), scores.end()), 0.0f) << "no face seen";
}

// The detector cases crop the full 600-pixel frame at offset 0, 0; both landmark cases use the
// same 510-pixel crop at 41, 90, and the attention model's score is its seventh output, at index
// 6.
INSTANTIATE_TEST_SUITE_P(
    Models, FaceModelTest,
    ::testing::Values(
        // The detector sees the whole frame.
        FaceModelCase{"FaceDetectionShortRange",
                      "face_detection_short_range.tflite",
                      128,
                      -1,
                      1,
                      0,
                      0,
                      600,
                      {true, false},
                      1},
        FaceModelCase{"FaceDetectionFullRange",
                      "face_detection_full_range.tflite",
                      192,
                      -1,
                      1,
                      0,
                      0,
                      600,
                      {true, false},
                      1},
        // The landmark models see the face box enlarged 1.5 times.
        FaceModelCase{
            "FaceLandmark", "face_landmark.tflite", 192, 0, 1, 41, 90, 510, {true, false}, 1},
        FaceModelCase{"FaceLandmarkWithAttention",
                      "face_landmark_with_attention.tflite",
                      192,
                      0,
                      1,
                      41,
                      90,
                      510,
                      {true, true, true, true, true, true, false},
                      6}),
    [](const auto& info) { return info.param.name; });

// A custom operator for tests: doubles its input.
class TwiceKernel : public CustomOpKernel {
 public:
  // The element count is fixed when the factory runs, so Invoke does no shape work.
  explicit TwiceKernel(int64_t size) : size_(size) {}
  void Invoke(absl::Span<const float* const> inputs,
              absl::Span<float* const> outputs) const override {
    // Only the first input and first output are used; any further operands are ignored.
    for (int64_t i = 0; i < size_; ++i) outputs[0][i] = 2 * inputs[0][i];
  }

 private:
  const int64_t size_;
};

// The kernel size is the product of the first input's dimensions, so shape {4} gives 4 and an
// empty shape gives 1.
absl::StatusOr<std::unique_ptr<CustomOpKernel>> CreateTwice(const CustomOpContext& context) {
  int64_t size = 1;
  for (int d : context.input_shapes[0]) size *= d;
  return std::make_unique<TwiceKernel>(size);
}

// The input must not be longer than Input(0), because std::copy writes through the span's begin
// without a bounds check.
std::vector<float> RunOnce(ModelRunner& runner, const std::vector<float>& input, int output = 0) {
  std::copy(input.begin(), input.end(), runner.Input(0).begin());
  // EXPECT rather than ASSERT lets the helper return a value, so a failed Invoke still yields
  // whatever Output holds.
  EXPECT_TRUE(runner.Invoke().ok());
  absl::Span<const float> result = runner.Output(output);
  return std::vector<float>(result.begin(), result.end());
}

TEST(ModelRunnerTest, RunsCustomOperatorsBetweenStages) {
  // out = 2 * relu(in) + relu(in); second output relu(relu(in)).
  TestModelBuilder b;
  const int in = b.AddTensor({4});
  const int a = b.AddTensor({4}), t = b.AddTensor({4}), c = b.AddTensor({4});
  const int d = b.AddTensor({4}), e = b.AddTensor({4}), out = b.AddTensor({4});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {a});
  // The custom operator reads a ReLU result and feeds an Add, so the runner must run XNNPACK work
  // on both sides of it.
  b.AddCustomOperator("Twice", 1, {a}, {t});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {c});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {d});
  b.AddOperator(BuiltinOperator::kRelu, {d}, {e});
  // Tracing in = {-1, 2, -3, 4}: relu gives {0, 2, 0, 4}, Twice gives {0, 4, 0, 8}, and the Add
  // gives {0, 6, 0, 12}; e is relu(relu(in)) = {0, 2, 0, 4}.
  b.AddOperator(BuiltinOperator::kAdd, {t, c}, {out});
  b.SetGraph({in}, {out, e});
  OpResolver resolver;
  // The resolver knows only Twice at version 1, so any other custom operator in this model would
  // fail Load.
  resolver.AddCustom("Twice", 1, &CreateTwice);
  auto runner = ModelRunner::Load(b.Build(), resolver);
  ASSERT_TRUE(runner.ok()) << runner.status();

  EXPECT_THAT(RunOnce(**runner, {-1, 2, -3, 4}), ElementsAre(0, 6, 0, 12));
  EXPECT_THAT((*runner)->Output(1), ElementsAre(0, 2, 0, 4));
  // A second run overwrites everything the first left behind.
  EXPECT_THAT(RunOnce(**runner, {1, -1, 1, -1}), ElementsAre(3, 0, 3, 0));
  // For the second input {1, -1, 1, -1}, relu gives {1, 0, 1, 0}, out is three times that, {3, 0,
  // 3, 0}, and e equals relu.
  EXPECT_THAT((*runner)->Output(1), ElementsAre(1, 0, 1, 0));
}

// This test checks that both halves of a concatenation land in the output, with neither
// overwriting the other.
TEST(ModelRunnerTest, ConcatenationHoldsEveryPiece) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 2, 2});
  const int negated = b.AddTensor({1, 2, 2}), relu = b.AddTensor({1, 2, 2});
  const int out = b.AddTensor({1, 4, 2});
  // The one-element constant -1 is broadcast over the input, so negated = {-1, 2, -3, 4} for in =
  // {1, -2, 3, -4}.
  b.AddOperator(BuiltinOperator::kMul, {in, b.AddConstant({1}, {-1})}, {negated});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {relu});
  // Axis 1 joins the two {1, 2, 2} tensors into {1, 4, 2}: negated comes first, then relu = {1, 0,
  // 3, 0}.
  b.AddOperator(BuiltinOperator::kConcatenation, {negated, relu}, {out},
                {schema::OptionsType::kConcatenation, {{schema::concatenation::kAxis, 1}}, {}});
  b.SetGraph({in}, {out});
  auto runner = ModelRunner::Load(b.Build(), OpResolver());
  ASSERT_TRUE(runner.ok()) << runner.status();
  EXPECT_THAT(RunOnce(**runner, {1, -2, 3, -4}), ElementsAre(-1, 2, -3, 4, 1, 0, 3, 0));
}

// The fuzzer's small seeds must stay models that load and run, or they seed nothing deep.
TEST(ModelRunnerTest, FuzzSeedsLoadAndRun) {
  // The seeds are read from the source tree rather than the resource directory.
  for (const char* name : {"builtins.tflite", "custom_ops.tflite"}) {
    std::ifstream file(std::string(NUVELA_SOURCE_DIR) + "/mediapipe/util/tflite/testdata/" + name,
                       std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto runner = ModelRunner::Load(bytes, MediaPipeOpResolver());
    ASSERT_TRUE(runner.ok()) << name << ": " << runner.status();
    // Loading alone is not enough; each seed must also complete one Invoke with its zero-filled
    // buffers.
    EXPECT_TRUE((*runner)->Invoke().ok()) << name;
  }
}

// A runner with no pool and one with a pool of 2 must agree to 1e-5 relative on the detector's
// first output.
TEST(ModelRunnerTest, ThreadPoolGivesTheSameResults) {
  const std::vector<uint8_t> file = ReadModel("face_detection_short_range.tflite");
  auto single = ModelRunner::Load(file, OpResolver(), /*num_threads=*/1);
  auto pooled = ModelRunner::Load(file, OpResolver(), /*num_threads=*/2);
  ASSERT_TRUE(single.ok() && pooled.ok());
  std::vector<float> input((*single)->Input(0).size());
  // The input is a deterministic sine, sin(0.01 i), so it varies across every element without
  // random state.
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * i);
  const std::vector<float> expected = RunOnce(**single, input, 0);
  const std::vector<float> got = RunOnce(**pooled, input, 0);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i], expected[i], 1e-5 * std::max(1.0f, std::abs(expected[i]))) << i;
  }
}

// With an empty OpResolver, the attention model's custom operators have no factories.
TEST(ModelRunnerTest, AttentionModelNeedsTheCustomOperators) {
  absl::StatusOr<std::unique_ptr<ModelRunner>> runner =
      ModelRunner::Load(ReadModel("face_landmark_with_attention.tflite"), OpResolver());
  EXPECT_EQ(runner.status().code(), absl::StatusCode::kUnimplemented);
  // The operator's name reaches the message through the label that PrepareCustom builds.
  EXPECT_THAT(runner.status().message(), HasSubstr("Landmarks2TransformMatrix"));
}

// Single operators with random operands, against the reference: the cases cover the
// options the face models do not exercise (VALID padding, dilation, depth multipliers,
// activations, broadcasting).
struct OperatorCase {
  std::string name;
  std::function<void(TestModelBuilder&, std::mt19937&)> build;  // graph input 0 -> output 0
};

// std::normal_distribution defaults to mean 0 and standard deviation 1, and the shared engine
// makes the draws reproducible.
std::vector<float> RandomValues(size_t n, std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> values(n);
  for (float& v : values) v = normal(random);
  return values;
}

// The element count is the product of the shape, so {4, 3, 3, 3} draws 108 values.
int RandomConstant(TestModelBuilder& b, std::vector<int> shape, std::mt19937& random) {
  size_t n = 1;
  for (int d : shape) n *= d;
  return b.AddConstant(shape, RandomValues(n, random));
}

// Stride and dilation are always set equally for width and height, and padding and activation are
// passed as int8 option codes.
TestOptions ConvOptions(schema::OptionsType type, int padding, int stride, int dilation,
                        int activation) {
  namespace c = schema::conv2d;
  namespace d = schema::depthwise_conv2d;
  if (type == schema::OptionsType::kConv2D) {
    return {type,
            {{c::kStrideW, stride},
             {c::kStrideH, stride},
             {c::kDilationW, dilation},
             {c::kDilationH, dilation}},
            {{c::kPadding, static_cast<int8_t>(padding)},
             {c::kActivation, static_cast<int8_t>(activation)}}};
  }
  // Depthwise options always use a depth multiplier of 2, so the cases that use them need twice as
  // many output channels as input channels.
  return {type,
          {{d::kStrideW, stride},
           {d::kStrideH, stride},
           {d::kDilationW, dilation},
           {d::kDilationH, dilation},
           {d::kDepthMultiplier, 2}},
          {{d::kPadding, static_cast<int8_t>(padding)},
           {d::kActivation, static_cast<int8_t>(activation)}}};
}

// The pooling window and the stride are both square.
TestOptions PoolOptions(int padding, int window, int stride) {
  namespace p = schema::pool2d;
  return {schema::OptionsType::kPool2D,
          {{p::kStrideW, stride},
           {p::kStrideH, stride},
           {p::kFilterWidth, window},
           {p::kFilterHeight, window}},
          {{p::kPadding, static_cast<int8_t>(padding)}}};
}

// The test loads a graph containing a max pooling whose result no output reads, and checks that
// out is still relu(in) element by element.
TEST(ModelRunnerTest, OperatorsWhoseResultsNobodyReadsAreLeftOut) {
  // out = relu(in); a max pooling and the relu feeding it write tensors nothing reads.
  TestModelBuilder b;
  const int in = b.AddTensor({1, 4, 4, 2});
  const int fed = b.AddTensor({1, 4, 4, 2}), pooled = b.AddTensor({1, 2, 2, 2});
  const int out = b.AddTensor({1, 4, 4, 2});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {fed});
  b.AddOperator(BuiltinOperator::kMaxPool2D, {fed}, {pooled}, PoolOptions(1, 2, 2));
  b.AddOperator(BuiltinOperator::kRelu, {in}, {out});
  b.SetGraph({in}, {out});
  auto runner = ModelRunner::Load(b.Build(), OpResolver());
  ASSERT_TRUE(runner.ok()) << runner.status();
  std::vector<float> input(32);
  // Every third element is -1 and the rest equal their index, so input[0] = -1 must give 0 and
  // input[1] = 1 must give 1.
  for (int i = 0; i < 32; ++i) input[i] = i % 3 == 0 ? -1.0f : i;
  const std::vector<float> output = RunOnce(**runner, input);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(output[i], std::max(input[i], 0.0f)) << i;
}

// A graph of one operator from `in_shape` to `out_shape`; `operands` adds the other inputs.
std::function<void(TestModelBuilder&, std::mt19937&)> OneOperator(
    BuiltinOperator code, std::vector<int> in_shape, std::vector<int> out_shape,
    std::function<std::vector<int>(TestModelBuilder&, std::mt19937&)> operands,
    TestOptions options = {}) {
  // Captures are by value so the shapes, operands and options outlive the call that made the
  // lambda.
  return [=](TestModelBuilder& b, std::mt19937& random) {
    const int in = b.AddTensor(in_shape), out = b.AddTensor(out_shape);
    std::vector<int> inputs = {in};
    // Extra operands follow the graph input, giving operator inputs in the order in, then the
    // operands in the order they were returned.
    for (int t : operands(b, random)) inputs.push_back(t);
    b.AddOperator(code, inputs, {out}, options);
    b.SetGraph({in}, {out});
  };
}

// Constants({}) adds no operands, for operators whose only input is the graph input.
auto Constants(std::vector<std::vector<int>> shapes) {
  return [shapes](TestModelBuilder& b, std::mt19937& random) {
    std::vector<int> ids;
    for (const auto& shape : shapes) ids.push_back(RandomConstant(b, shape, random));
    return ids;
  };
}

// The int32 size operand of a resize.
auto ResizeSize(int height, int width) {
  // The size operand is an int32 constant of shape {2}, holding height first and then width.
  return [=](TestModelBuilder& b, std::mt19937&) {
    return std::vector<int>{b.AddInt32Constant({2}, {height, width})};
  };
}

TestOptions ResizeOptions(bool align_corners, bool half_pixel_centers) {
  namespace r = schema::resize_bilinear;
  return {schema::OptionsType::kResizeBilinear,
          {},
          {{r::kAlignCorners, static_cast<int8_t>(align_corners)},
           {r::kHalfPixelCenters, static_cast<int8_t>(half_pixel_centers)}}};
}

class OperatorTest : public ::testing::TestWithParam<OperatorCase> {};

TEST_P(OperatorTest, MatchesReference) {
  // The fixed seed draws the model's constants first and then the input from the same engine, so
  // every run sees identical values.
  std::mt19937 random(7);
  TestModelBuilder b;
  GetParam().build(b, random);
  const std::vector<uint8_t> file = b.Build();
  auto runner = ModelRunner::Load(file, OpResolver());
  ASSERT_TRUE(runner.ok()) << runner.status();
  // The input length is taken from the runner, so each case's input shape is set in one place
  // only.
  const std::vector<float> input = RandomValues((*runner)->Input(0).size(), random);
  const std::vector<float> got = RunOnce(**runner, input);
  absl::StatusOr<Model> model = ParseModel(file);
  ASSERT_TRUE(model.ok());
  auto want = RunNaiveReference(*model, {input});
  ASSERT_TRUE(want.ok()) << want.status();
  ASSERT_EQ(got.size(), (*want)[0].size());
  for (size_t i = 0; i < got.size(); ++i) {
    // The tolerance is relative above magnitude 1 and absolute below it: 1e-5 times max(1,
    // |want|).
    ASSERT_NEAR(got[i], (*want)[0][i], 1e-5 * std::max(1.0f, std::abs((*want)[0][i]))) << i;
  }
}

using O = schema::OptionsType;
// Each case's shapes are worked out by hand; for example, ConvValidDilatedWithoutBias uses a 2 x 2
// filter with dilation 2, which spans 3 pixels, so 8 - 3 + 1 = 6 gives the 6 x 6 output. The
// filters are laid out as {out, h, w, in}.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperatorTest,
    ::testing::Values(
        OperatorCase{
            "ConvSameStride2Relu6",
            OneOperator(BuiltinOperator::kConv2D, {1, 7, 9, 3}, {1, 4, 5, 4},
                        Constants({{4, 3, 3, 3}, {4}}), ConvOptions(O::kConv2D, 0, 2, 1, 3))},
        OperatorCase{"ConvValidDilatedWithoutBias",
                     OneOperator(BuiltinOperator::kConv2D, {1, 8, 8, 2}, {1, 6, 6, 3},
                                 Constants({{3, 2, 2, 2}}), ConvOptions(O::kConv2D, 1, 1, 2, 0))},
        OperatorCase{"DepthwiseMultiplier2SameStride2Relu",
                     OneOperator(BuiltinOperator::kDepthwiseConv2D, {1, 6, 5, 3}, {1, 3, 3, 6},
                                 Constants({{1, 3, 3, 6}, {6}}),
                                 ConvOptions(O::kDepthwiseConv2D, 0, 2, 1, 1))},
        OperatorCase{"DepthwiseValidClampToOne",
                     OneOperator(BuiltinOperator::kDepthwiseConv2D, {1, 5, 5, 3}, {1, 3, 3, 6},
                                 Constants({{1, 3, 3, 6}, {6}}),
                                 ConvOptions(O::kDepthwiseConv2D, 1, 1, 1, 2))},
        OperatorCase{"MaxPoolSame3x3Stride2",
                     OneOperator(BuiltinOperator::kMaxPool2D, {1, 7, 7, 2}, {1, 4, 4, 2},
                                 Constants({}), PoolOptions(0, 3, 2))},
        OperatorCase{"MaxPoolValid2x2",
                     OneOperator(BuiltinOperator::kMaxPool2D, {1, 5, 4, 2}, {1, 2, 2, 2},
                                 Constants({}), PoolOptions(1, 2, 2))},
        OperatorCase{
            "AddBroadcastRelu",
            OneOperator(BuiltinOperator::kAdd, {1, 3, 4, 2}, {1, 3, 4, 2}, Constants({{4, 1}}),
                        {O::kAdd, {}, {{schema::add_mul::kActivation, 1}}})},
        OperatorCase{"MulByOneValue",
                     OneOperator(BuiltinOperator::kMul, {1, 5, 3}, {1, 5, 3}, Constants({{1}}))},
        OperatorCase{"PreluPerChannel", OneOperator(BuiltinOperator::kPrelu, {1, 3, 3, 4},
                                                    {1, 3, 3, 4}, Constants({{1, 1, 4}}))},
        OperatorCase{
            "PadEveryDimension",
            OneOperator(
                BuiltinOperator::kPad, {1, 2, 2, 3}, {2, 3, 4, 8},
                [](TestModelBuilder& b, std::mt19937&) {
                  // The paddings come in before-and-after pairs per dimension, {1,0}, {1,0}, {0,2}
                  // and {0,5}, turning {1, 2, 2, 3} into {2, 3, 4, 8}.
                  return std::vector<int>{b.AddInt32Constant({4, 2}, {1, 0, 1, 0, 0, 2, 0, 5})};
                })},
        OperatorCase{"Reshape", OneOperator(BuiltinOperator::kReshape, {1, 4, 4, 2}, {1, 16, 2},
                                            Constants({}))},
        OperatorCase{"ResizeBilinearCentredPixels",
                     OneOperator(BuiltinOperator::kResizeBilinear, {1, 3, 4, 2}, {1, 6, 8, 2},
                                 ResizeSize(6, 8), ResizeOptions(false, true))},
        OperatorCase{"ResizeBilinearLegacy",
                     OneOperator(BuiltinOperator::kResizeBilinear, {1, 3, 4, 2}, {1, 5, 7, 2},
                                 ResizeSize(5, 7), ResizeOptions(false, false))},
        OperatorCase{"ResizeBilinearAlignCorners",
                     OneOperator(BuiltinOperator::kResizeBilinear, {1, 3, 4, 2}, {1, 6, 8, 2},
                                 ResizeSize(6, 8), ResizeOptions(true, false))}),
    [](const auto& info) { return info.param.name; });

// A model whose one operator cannot run, and the error Load gives.
struct UnrunnableCase {
  std::string name;
  std::function<void(TestModelBuilder&, std::mt19937&)> build;
  // Only this status code is compared; the message is not checked.
  absl::StatusCode code;
};

class UnrunnableTest : public ::testing::TestWithParam<UnrunnableCase> {};

TEST_P(UnrunnableTest, FailsToLoad) {
  std::mt19937 random(7);
  TestModelBuilder b;
  GetParam().build(b, random);
  // MediaPipeOpResolver is used throughout, so a failure here cannot come from a missing resolver
  // entry, except in the case that names an unregistered operator.
  EXPECT_EQ(ModelRunner::Load(b.Build(), MediaPipeOpResolver()).status().code(), GetParam().code);
}

constexpr auto kInvalid = absl::StatusCode::kInvalidArgument;
constexpr auto kUnimplemented = absl::StatusCode::kUnimplemented;

// Each case breaks one rule: for example, the SAME stride-1 conv declares 4 x 4 instead of 8 x 8,
// a filter's channel count of 2 differs from the input's 3, the bias holds 3 values for 4 outputs,
// the reshape goes from 32 to 30 elements, and the depthwise conv has 4 outputs, which is not a
// multiple of 3.
INSTANTIATE_TEST_SUITE_P(Cases, UnrunnableTest,
                         ::testing::Values(
                             UnrunnableCase{
                                 "ResizeAligningCornersAndCentringPixels",
                                 OneOperator(BuiltinOperator::kResizeBilinear, {1, 3, 4, 2},
                                             {1, 6, 8, 2}, ResizeSize(6, 8),
                                             ResizeOptions(true, true)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ResizeToAnotherSizeThanTheOutputs",
                                 OneOperator(BuiltinOperator::kResizeBilinear, {1, 3, 4, 2},
                                             {1, 6, 8, 2}, ResizeSize(6, 9),
                                             ResizeOptions(false, true)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ConvOutputTooSmall",
                                 OneOperator(BuiltinOperator::kConv2D, {1, 8, 8, 3}, {1, 4, 4, 4},
                                             Constants({{4, 3, 3, 3}, {4}}),
                                             ConvOptions(O::kConv2D, 0, 1, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ConvFilterChannelsDiffer",
                                 OneOperator(BuiltinOperator::kConv2D, {1, 8, 8, 3}, {1, 8, 8, 4},
                                             Constants({{4, 3, 3, 2}, {4}}),
                                             ConvOptions(O::kConv2D, 0, 1, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ConvBiasTooShort",
                                 OneOperator(BuiltinOperator::kConv2D, {1, 8, 8, 3}, {1, 8, 8, 4},
                                             Constants({{4, 3, 3, 3}, {3}}),
                                             ConvOptions(O::kConv2D, 0, 1, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ConvZeroStride",
                                 OneOperator(BuiltinOperator::kConv2D, {1, 8, 8, 3}, {1, 8, 8, 4},
                                             Constants({{4, 3, 3, 3}, {4}}),
                                             ConvOptions(O::kConv2D, 0, 0, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{
                                 "ConvWindowLargerThanInput",
                                 OneOperator(
                                     BuiltinOperator::kConv2D, {1, 2, 2, 3}, {1, 1, 1, 4},
                                     Constants({{4, 3, 3, 3}, {4}}),
                                     ConvOptions(O::kConv2D, 1, 1, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{"ConvComputedFilter",
                                            [](TestModelBuilder& b, std::mt19937&) {
                                              // The filter is a graph input rather than a
                                              // constant, and the expected result is
                                              // Unimplemented, not InvalidArgument.
                                              const int in = b.AddTensor({1, 4, 4, 1}),
                                                        w = b.AddTensor({1, 1, 1, 1});
                                              const int out = b.AddTensor({1, 4, 4, 1});
                                              b.AddOperator(BuiltinOperator::kConv2D, {in, w},
                                                            {out},
                                                            ConvOptions(O::kConv2D, 0, 1, 1, 0));
                                              b.SetGraph({in, w}, {out});
                                            },
                                            kUnimplemented},
                             UnrunnableCase{
                                 "DepthwiseFilterNotAMultiple",
                                 OneOperator(BuiltinOperator::kDepthwiseConv2D, {1, 5, 5, 3},
                                             {1, 5, 5, 4}, Constants({{1, 3, 3, 4}, {4}}),
                                             ConvOptions(O::kDepthwiseConv2D, 0, 1, 1, 0)),
                                 kInvalid},
                             UnrunnableCase{
                                 "PadNegative",
                                 OneOperator(BuiltinOperator::kPad, {1, 2, 2, 3}, {1, 2, 2, 2},
                                             [](TestModelBuilder& b, std::mt19937&) {
                                               // Only the last after-padding is negative, at -1,
                                               // and the declared output shape matches that
                                               // removal, so the negative value alone must cause
                                               // the rejection.
                                               return std::vector<int>{b.AddInt32Constant(
                                                   {4, 2}, {0, 0, 0, 0, 0, 0, 0, -1})};
                                             }),
                                 kInvalid},
                             UnrunnableCase{"PadWithFloatPaddings",
                                            OneOperator(BuiltinOperator::kPad, {1, 2},
                                                        {1, 2}, Constants({{2, 2}})),
                                            kInvalid},
                             UnrunnableCase{"ReshapeChangesCount",
                                            OneOperator(BuiltinOperator::kReshape, {1, 4, 4, 2},
                                                        {1, 30}, Constants({})),
                                            kInvalid},
                             UnrunnableCase{"AddDoesNotBroadcast",
                                            OneOperator(BuiltinOperator::kAdd, {1, 3, 4}, {1, 3, 4},
                                                        Constants({{3}})),
                                            kInvalid},
                             UnrunnableCase{"AddOutputWrongShape",
                                            OneOperator(BuiltinOperator::kAdd, {1, 3, 4}, {1, 3, 1},
                                                        Constants({{4}})),
                                            kInvalid},
                             UnrunnableCase{"PreluSlopePerPixel",
                                            OneOperator(BuiltinOperator::kPrelu, {1, 3, 3, 4},
                                                        {1, 3, 3, 4}, Constants({{3, 3, 4}})),
                                            kUnimplemented},
                             UnrunnableCase{
                                 "MaxPoolZeroWindow",
                                 OneOperator(BuiltinOperator::kMaxPool2D, {1, 4, 4, 1},
                                             {1, 4, 4, 1}, Constants({}), PoolOptions(0, 0, 1)),
                                 kInvalid},
                             UnrunnableCase{"Softmax",
                                            OneOperator(static_cast<BuiltinOperator>(25), {1, 4},
                                                        {1, 4}, Constants({})),
                                            kUnimplemented},
                             UnrunnableCase{"UnknownCustomOperator",
                                            [](TestModelBuilder& b, std::mt19937&) {
                                              const int in = b.AddTensor({4}),
                                                        out = b.AddTensor({4});
                                              // Twice is absent from MediaPipeOpResolver, which
                                              // gives the Unimplemented status that PrepareCustom
                                              // returns when no factory is found.
                                              b.AddCustomOperator("Twice", 1, {in}, {out});
                                              b.SetGraph({in}, {out});
                                            },
                                            kUnimplemented},
                             UnrunnableCase{
                                 "CustomOperatorWithBadShapes",
                                 [](TestModelBuilder& b, std::mt19937&) {
                                   const int in = b.AddTensor({1, 5, 2}),
                                             out = b.AddTensor({1, 5, 2});
                                   // The operator is known to the resolver, yet for {1, 5, 2}
                                   // input and output with a 4 x 4 constant, Load must return
                                   // InvalidArgument.
                                   const int m = b.AddConstant({4, 4}, std::vector<float>(16));
                                   b.AddCustomOperator("TransformLandmarks", 2, {in, m}, {out});
                                   b.SetGraph({in}, {out});
                                 },
                                 kInvalid}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mediapipe::tflite
