// The Tensor variants of the split, concatenate and loop calculators, as the face landmark
// graph splits the attention model's seven outputs.

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/calculators/core/test_graph.h"
#include "mediapipe/framework/formats/tensor.h"

namespace mediapipe {
namespace {

using ::testing::ElementsAre;

// Tensors of one element each, holding `values`.
std::vector<Tensor> Scalars(const std::vector<float>& values) {
  // Each value becomes its own one-element float32 tensor of shape {1}, so seven values give a
  // vector of seven tensors that the split ranges can index one by one.
  std::vector<Tensor> tensors;
  for (float value : values) {
    // emplace_back returns the new tensor, so its buffer is filled in the same statement; the CPU
    // write view lives until the end of that statement, which is when the value is written.
    tensors.emplace_back(Tensor::ElementType::kFloat32, Tensor::Shape{1})
        .GetCpuWriteView()
        .buffer<float>()[0] = value;
  }
  return tensors;
}

// Reads only element 0 of each tensor, undoing Scalars; a tensor with more values would contribute
// just its first.
std::vector<float> ValuesOf(const std::vector<Tensor>& tensors) {
  std::vector<float> values;
  for (const Tensor& tensor : tensors) values.push_back(tensor.GetCpuReadView().buffer<float>()[0]);
  return values;
}

// The ranges [0, 6) and [6, 7) split seven tensors into six and one, as landmark and face-flag
// tensors are separated; the concatenator then joins its inputs in the order of its input_stream
// lines, which puts the flag first.
TEST(TensorVectorCalculatorsTest, SplitThenConcatenateRestoresTheTensors) {
  auto graph = TestGraph::Create(R"pb(
                                   input_stream: "tensors"
                                   node {
                                     calculator: "SplitTensorVectorCalculator"
                                     input_stream: "tensors"
                                     output_stream: "landmark_tensors"
                                     output_stream: "face_flag_tensor"
                                     options {
                                       [mediapipe.SplitVectorCalculatorOptions.ext] {
                                         ranges { begin: 0 end: 6 }
                                         ranges { begin: 6 end: 7 }
                                       }
                                     }
                                   }
                                   node {
                                     calculator: "ConcatenateTensorVectorCalculator"
                                     input_stream: "face_flag_tensor"
                                     input_stream: "landmark_tensors"
                                     output_stream: "joined"
                                   })pb",
                                 {"landmark_tensors", "face_flag_tensor", "joined"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  // Seven scalars 0 to 6, all at timestamp 0, so each observed stream should carry exactly one
  // packet.
  ASSERT_TRUE((*graph)->Send("tensors", Scalars({0, 1, 2, 3, 4, 5, 6}), 0).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  const auto landmarks = (*graph)->Values<std::vector<Tensor>>("landmark_tensors");
  const auto flag = (*graph)->Values<std::vector<Tensor>>("face_flag_tensor");
  const auto joined = (*graph)->Values<std::vector<Tensor>>("joined");
  ASSERT_EQ(landmarks.size(), 1u);
  ASSERT_EQ(flag.size(), 1u);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_THAT(ValuesOf(landmarks[0]), ElementsAre(0, 1, 2, 3, 4, 5));
  EXPECT_THAT(ValuesOf(flag[0]), ElementsAre(6));
  // Because face_flag_tensor is listed first on the concatenator, its single value 6 leads the six
  // landmark values, which shows the joined order comes from the node's inputs and not from the
  // split.
  EXPECT_THAT(ValuesOf(joined[0]), ElementsAre(6, 0, 1, 2, 3, 4, 5));
}

// The begin-loop node emits each tensor as its own ITEM packet plus a BATCH_END marker; the
// end-loop node gathers the items back into one vector when that marker arrives.
TEST(TensorVectorCalculatorsTest, LoopVisitsEachTensorAndCollectsThem) {
  auto graph = TestGraph::Create(R"pb(
                                   input_stream: "tensors"
                                   node {
                                     calculator: "BeginLoopTensorCalculator"
                                     input_stream: "ITERABLE:tensors"
                                     output_stream: "ITEM:tensor"
                                     output_stream: "BATCH_END:end"
                                   }
                                   node {
                                     calculator: "EndLoopTensorCalculator"
                                     input_stream: "ITEM:tensor"
                                     input_stream: "BATCH_END:end"
                                     output_stream: "ITERABLE:collected"
                                   })pb",
                                 {"collected"});
  ASSERT_TRUE(graph.ok()) << graph.status();
  ASSERT_TRUE((*graph)->Start().ok());
  // Two tensors sent at timestamp 5; the collected vector must come out as a single packet at that
  // same timestamp, holding 7 and 8 in their original order.
  ASSERT_TRUE((*graph)->Send("tensors", Scalars({7, 8}), 5).ok());
  ASSERT_TRUE((*graph)->Finish().ok());
  const auto collected = (*graph)->Values<std::vector<Tensor>>("collected");
  ASSERT_EQ(collected.size(), 1u);
  EXPECT_THAT(ValuesOf(collected[0]), ElementsAre(7, 8));
  EXPECT_THAT((*graph)->Timestamps("collected"), ElementsAre(5));
}

// Checks only that these TfLiteTensor names are in the registry; no graph is built or run with
// them.
TEST(TensorVectorCalculatorsTest, LegacyTfLiteTensorNamesAreRegistered) {
  for (const char* name :
       {"EndLoopTfLiteTensorCalculator", "ConcatenateTfLiteTensorVectorCalculator",
        "SplitTfLiteTensorVectorCalculator"}) {
    EXPECT_TRUE(CalculatorRegistry::IsRegistered(name)) << name;
  }
}

}  // namespace
}  // namespace mediapipe
