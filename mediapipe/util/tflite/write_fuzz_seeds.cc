// Writes the small models in testdata/ that seed fuzz_tflite_model next to the published
// models: they reach every operator and custom kernel in microseconds, where a face model
// takes the fuzzer a tenth of a second per run.
//
// Usage: write_fuzz_seeds <directory>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "mediapipe/util/tflite/test_model_builder.h"

namespace mediapipe::tflite {
namespace {

namespace s = schema;

// Every builtin the runner knows, in one chain: [1, 8, 8, 3] -> [1, 2, 40].
std::vector<uint8_t> BuiltinsModel() {
  // The builtin operators are chained so that each operator's output tensor is the next one's
  // input. Constants are added inline, so their buffers follow the order in which the calls are
  // evaluated.
  TestModelBuilder b;
  const int in = b.AddTensor({1, 8, 8, 3});
  const int conv = b.AddTensor({1, 4, 4, 4});
  b.AddOperator(BuiltinOperator::kConv2D,
                {in, b.AddConstant({4, 3, 3, 3}, std::vector<float>(108, 0.1f)),
                 b.AddConstant({4}, {0, 1, 2, 3})},
                {conv},
                {s::OptionsType::kConv2D,
                 {{s::conv2d::kStrideW, 2}, {s::conv2d::kStrideH, 2}},
                 {{s::conv2d::kActivation, 1}}});
  // The filter is stored as 16-bit half floats and reaches the depthwise convolution only through
  // Dequantize, which exercises the fp16 constant path.
  const int half = b.AddFp16Constant({1, 3, 3, 8}, std::vector<uint16_t>(72, 0x3800));
  const int filter = b.AddTensor({1, 3, 3, 8});
  b.AddOperator(BuiltinOperator::kDequantize, {half}, {filter});
  const int depthwise = b.AddTensor({1, 4, 4, 8});
  // Depth multiplier 2 turns conv's 4 channels into 8, matching the [1, 3, 3, 8] filter and the 8
  // biases.
  b.AddOperator(BuiltinOperator::kDepthwiseConv2D,
                {conv, filter, b.AddConstant({8}, std::vector<float>(8, 0.5f))}, {depthwise},
                {s::OptionsType::kDepthwiseConv2D,
                 {{s::depthwise_conv2d::kStrideW, 1},
                  {s::depthwise_conv2d::kStrideH, 1},
                  {s::depthwise_conv2d::kDepthMultiplier, 2}},
                 {}});
  const int prelu = b.AddTensor({1, 4, 4, 8});
  // The alpha constant [1, 1, 8] has one slope per channel.
  b.AddOperator(BuiltinOperator::kPrelu,
                {depthwise, b.AddConstant({1, 1, 8}, std::vector<float>(8, 0.25f))}, {prelu});
  const int pool = b.AddTensor({1, 2, 2, 8});
  b.AddOperator(BuiltinOperator::kMaxPool2D, {prelu}, {pool},
                {s::OptionsType::kPool2D,
                 {{s::pool2d::kStrideW, 2},
                  {s::pool2d::kStrideH, 2},
                  {s::pool2d::kFilterWidth, 2},
                  {s::pool2d::kFilterHeight, 2}},
                 {{s::pool2d::kPadding, 1}}});
  const int pad = b.AddTensor({1, 2, 2, 10});
  // The [4, 2] paddings hold a before/after pair for each dimension. Only the last pair is nonzero
  // (0 before, 2 after), which turns 8 channels into 10 and matches the declared [1, 2, 2, 10].
  b.AddOperator(BuiltinOperator::kPad, {pool, b.AddInt32Constant({4, 2}, {0, 0, 0, 0, 0, 0, 0, 2})},
                {pad});
  const int add = b.AddTensor({1, 2, 2, 10});
  b.AddOperator(BuiltinOperator::kAdd, {pad, b.AddConstant({10}, std::vector<float>(10, 1))},
                {add});
  const int relu = b.AddTensor({1, 2, 2, 10});
  b.AddOperator(BuiltinOperator::kRelu, {add}, {relu});
  const int mul = b.AddTensor({1, 2, 2, 10});
  b.AddOperator(BuiltinOperator::kMul, {relu, b.AddConstant({1}, {0.5f})}, {mul});
  const int top = b.AddTensor({1, 1, 40}), bottom = b.AddTensor({1, 1, 40});
  // Reshape gets only its data input, so the target shape comes from the declared output tensor: 2
  // x 2 x 10 = 40 elements become [1, 1, 40].
  b.AddOperator(BuiltinOperator::kReshape, {mul}, {top});
  // This reshape reads add, not mul, so add's output has two consumers and both branches reach the
  // concatenation.
  b.AddOperator(BuiltinOperator::kReshape, {add}, {bottom});
  const int concat = b.AddTensor({1, 2, 40});
  // Axis 1 stacks the two [1, 1, 40] tensors into [1, 2, 40].
  b.AddOperator(BuiltinOperator::kConcatenation, {top, bottom}, {concat},
                {s::OptionsType::kConcatenation, {{s::concatenation::kAxis, 1}}, {}});
  const int out = b.AddTensor({1, 2, 40});
  // Begin 0, end equal to the full shape and stride 1 keep every element, so the slice passes
  // concat through unchanged.
  b.AddOperator(BuiltinOperator::kStridedSlice,
                {concat, b.AddInt32Constant({3}, {0, 0, 0}), b.AddInt32Constant({3}, {1, 2, 40}),
                 b.AddInt32Constant({3}, {1, 1, 1})},
                {out});
  b.SetGraph({in}, {out});
  return b.Build();
}

// The three custom operators as the attention model wires them, on small tensors.
std::vector<uint8_t> CustomModel() {
  // The flexbuffer map is the options blob for Landmarks2TransformMatrix. Finish must run before
  // GetBuffer hands the bytes to the builder.
  flexbuffers::Builder options;
  options.Map([&] {
    options.TypedVector("subset_idxs", [&] {
      for (int i : {2, 3, 4, 5, 5}) options.Int(i);
    });
    options.Int("left_rotation_idx", 0);
    options.Int("right_rotation_idx", 1);
    options.Float("target_rotation_radians", 0);
    options.Int("output_width", 2);
    options.Int("output_height", 2);
    options.Float("scale_x", 1.5);
    options.Float("scale_y", 1.5);
  });
  options.Finish();
  TestModelBuilder b;
  // Six landmarks give indices 0 to 5, and the subset and rotation indices in the options all stay
  // within that range.
  const int landmarks = b.AddTensor({1, 6, 3});
  const int features = b.AddTensor({1, 4, 4, 2});
  const int points = b.AddTensor({1, 3, 2});
  const int matrix = b.AddTensor({1, 4, 4});
  const int crop = b.AddTensor({1, 2, 2, 2});
  const int moved = b.AddTensor({1, 3, 2});
  // The matrix this operator writes is the second input of both later custom operators, which take
  // no options blob.
  b.AddCustomOperator("Landmarks2TransformMatrix", 2, {landmarks}, {matrix}, options.GetBuffer());
  b.AddCustomOperator("TransformTensorBilinear", 2, {features, matrix}, {crop});
  b.AddCustomOperator("TransformLandmarks", 2, {points, matrix}, {moved});
  b.SetGraph({landmarks, features, points}, {crop, moved});
  return b.Build();
}

}  // namespace
}  // namespace mediapipe::tflite

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: write_fuzz_seeds <directory>\n";
    // Exit status 2 separates a usage error from success.
    return 2;
  }
  const std::string dir = argv[1];
  // The initializer list is built before the loop starts, so both models are serialised before any
  // file is opened.
  for (const auto& [name, bytes] :
       {std::make_pair("builtins.tflite", mediapipe::tflite::BuiltinsModel()),
        std::make_pair("custom_ops.tflite", mediapipe::tflite::CustomModel())}) {
    // The temporary ofstream opens the file in binary mode, writes the bytes and closes when the
    // statement ends.
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return 0;
}
