/*
 * Tests PlanExecution on small models built with TestModelBuilder and parsed with ParseModel. The
 * checks cover stage membership, buffer placements and the rewritten model, plus the status codes
 * for slices and concatenations that are refused or inconsistent. Each test builds tensors and
 * operators, sets the graph's inputs and outputs, parses the model, plans it and reads the result.
 */
#include "mediapipe/util/tflite/execution_plan.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mediapipe/util/tflite/model_parser.h"
#include "mediapipe/util/tflite/test_model_builder.h"

namespace mediapipe::tflite {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records a test failure on a parse error and returns an empty Model, so the test still reaches
// the planning step.
Model Parse(const TestModelBuilder& b) {
  absl::StatusOr<Model> model = ParseModel(b.Build());
  EXPECT_TRUE(model.ok()) << model.status();
  return model.ok() ? *std::move(model) : Model{};
}

// Builds CONCATENATION options with only the axis set; every other option keeps its default.
TestOptions ConcatAxis(int axis) {
  return {schema::OptionsType::kConcatenation, {{schema::concatenation::kAxis, axis}}, {}};
}

TEST(ExecutionPlanTest, WritesConcatenationPiecesInPlace) {
  TestModelBuilder b;
  const int in0 = b.AddTensor({1, 2, 3}), in1 = b.AddTensor({1, 4, 3});
  const int piece0 = b.AddTensor({1, 2, 3}), piece1 = b.AddTensor({1, 4, 3});
  const int out = b.AddTensor({1, 6, 3});
  b.AddOperator(BuiltinOperator::kRelu, {in0}, {piece0});
  b.AddOperator(BuiltinOperator::kRelu, {in1}, {piece1});
  // Axis -2 of rank 3 is axis 1, where 2 + 4 = 6 matches out. The leading 1 keeps each piece
  // contiguous.
  b.AddOperator(BuiltinOperator::kConcatenation, {piece0, piece1}, {out}, ConcatAxis(-2));
  b.SetGraph({in0, in1}, {out});
  Model model = Parse(b);
  absl::StatusOr<ExecutionPlan> plan = PlanExecution(model);
  ASSERT_TRUE(plan.ok()) << plan.status();

  // The concatenation belongs to neither list and its result has no reader, so the two RELUs form
  // the only stage.
  ASSERT_EQ(plan->stages.size(), 1);
  EXPECT_THAT(plan->stages[0].xnn_operators, ElementsAre(0, 1));
  const int buffer = plan->placements[out].buffer;
  ASSERT_NE(buffer, -1);
  // out holds 1 * 6 * 3 = 18 elements.
  EXPECT_EQ(plan->buffer_sizes[buffer], 18);
  EXPECT_EQ(plan->placements[piece0].buffer, buffer);
  EXPECT_EQ(plan->placements[piece0].offset, 0);
  EXPECT_EQ(plan->placements[piece1].buffer, buffer);
  // piece1 follows the 1 * 2 * 3 = 6 elements of piece0.
  EXPECT_EQ(plan->placements[piece1].offset, 6);
}

TEST(ExecutionPlanTest, RemovesIdentitySlices) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 2, 3}), relu = b.AddTensor({1, 2, 3}),
            out = b.AddTensor({1, 2, 3});
  const int begin = b.AddInt32Constant({3}, {0, 0, 0});
  const int end = b.AddInt32Constant({3}, {0, 2, 3});
  const int strides = b.AddInt32Constant({3}, {1, 1, 1});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {relu});
  // The first dimension's end comes from end_mask.
  b.AddOperator(BuiltinOperator::kStridedSlice, {relu, begin, end, strides}, {out},
                {schema::OptionsType::kStridedSlice, {{schema::strided_slice::kEndMask, 1}}, {}});
  b.SetGraph({in}, {out});
  Model model = Parse(b);
  absl::StatusOr<ExecutionPlan> plan = PlanExecution(model);
  ASSERT_TRUE(plan.ok()) << plan.status();
  // Only the RELU is left once the slice is removed.
  EXPECT_EQ(model.operators.size(), 1);
  // The graph output now names the sliced tensor.
  EXPECT_THAT(model.outputs, ElementsAre(relu));
  // relu gets a buffer because it has become a graph output.
  EXPECT_NE(plan->placements[relu].buffer, -1);
}

// A slice of [1, 2, 3] that is not the whole tensor.
struct PartialSlice {
  std::string name;
  std::vector<int32_t> begin, end, strides;
  int shrink_axis_mask;
};

class PartialSliceTest : public ::testing::TestWithParam<PartialSlice> {};

// Each case breaks one identity condition, so RemoveIdentitySlices refuses it with Unimplemented.
TEST_P(PartialSliceTest, IsUnimplemented) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 2, 3}), out = b.AddTensor({1, 2, 3});
  const PartialSlice& s = GetParam();
  b.AddOperator(BuiltinOperator::kStridedSlice,
                {in, b.AddInt32Constant({3}, s.begin), b.AddInt32Constant({3}, s.end),
                 b.AddInt32Constant({3}, s.strides)},
                {out},
                {schema::OptionsType::kStridedSlice,
                 {{schema::strided_slice::kShrinkAxisMask, s.shrink_axis_mask}},
                 {}});
  b.SetGraph({in}, {out});
  Model model = Parse(b);
  EXPECT_EQ(PlanExecution(model).status().code(), absl::StatusCode::kUnimplemented);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialSliceTest,
    ::testing::Values(PartialSlice{"LaterBegin", {0, 1, 0}, {1, 2, 3}, {1, 1, 1}, 0},
                      PartialSlice{"EarlierEnd", {0, 0, 0}, {1, 2, 2}, {1, 1, 1}, 0},
                      PartialSlice{"Stride", {0, 0, 0}, {1, 2, 3}, {1, 1, 2}, 0},
                      PartialSlice{"Shrink", {0, 0, 0}, {1, 2, 3}, {1, 1, 1}, 1}),
    [](const auto& info) { return info.param.name; });

TEST(ExecutionPlanTest, RefusesConcatenationOfInterleavedPieces) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 2, 3});
  // On axis 2 the leading dimensions [1, 2] give two rows, so each piece would be split across two
  // runs of the result, and the planner refuses it.
  const int a = b.AddTensor({1, 2, 3}), c = b.AddTensor({1, 2, 3}), out = b.AddTensor({1, 2, 6});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {a});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {c});
  b.AddOperator(BuiltinOperator::kConcatenation, {a, c}, {out}, ConcatAxis(2));
  b.SetGraph({in}, {out});
  Model model = Parse(b);
  EXPECT_EQ(PlanExecution(model).status().code(), absl::StatusCode::kUnimplemented);
}

TEST(ExecutionPlanTest, RejectsConcatenationThatDoesNotAddUp) {
  TestModelBuilder b;
  const int in = b.AddTensor({1, 2, 3});
  const int a = b.AddTensor({1, 2, 3}), out = b.AddTensor({1, 5, 3});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {a});
  // A single piece of extent 2 along axis 1 cannot make 5, which gives InvalidArgument rather than
  // Unimplemented.
  b.AddOperator(BuiltinOperator::kConcatenation, {a}, {out}, ConcatAxis(1));
  b.SetGraph({in}, {out});
  Model model = Parse(b);
  EXPECT_EQ(PlanExecution(model).status().code(), absl::StatusCode::kInvalidArgument);
}

TEST(ExecutionPlanTest, CustomOperatorStartsANewStage) {
  // in -> RELU -> a -> custom -> b -> ADD(b, c) -> out, where c = RELU(in) crosses into the
  // second stage and d = RELU(in) -> e = RELU(d) stays inside the first.
  TestModelBuilder b;
  const int in = b.AddTensor({4});
  const int a = b.AddTensor({4}), t = b.AddTensor({4}), c = b.AddTensor({4});
  const int d = b.AddTensor({4}), e = b.AddTensor({4}), out = b.AddTensor({4});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {a});
  // The custom operator runs at stage 0, so its result t belongs to stage 1.
  b.AddCustomOperator("Twice", 1, {a}, {t});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {c});
  b.AddOperator(BuiltinOperator::kRelu, {in}, {d});
  b.AddOperator(BuiltinOperator::kRelu, {d}, {e});
  // ADD reads t (stage 1) and c (stage 0), so it runs in stage 1 and c crosses the boundary.
  b.AddOperator(BuiltinOperator::kAdd, {t, c}, {out});
  b.SetGraph({in}, {out, e});
  Model model = Parse(b);
  absl::StatusOr<ExecutionPlan> plan = PlanExecution(model);
  ASSERT_TRUE(plan.ok()) << plan.status();

  ASSERT_EQ(plan->stages.size(), 2);
  // Operators are listed in model order. The custom operator at index 1 runs after stage 0's
  // runtime.
  EXPECT_THAT(plan->stages[0].xnn_operators, ElementsAre(0, 2, 3, 4));
  EXPECT_THAT(plan->stages[0].custom_operators, ElementsAre(1));
  EXPECT_THAT(plan->stages[1].xnn_operators, ElementsAre(5));
  EXPECT_THAT(plan->stages[1].custom_operators, IsEmpty());
  // in and out are graph ends, a and t are the custom operator's operands, c crosses stages and e
  // is a graph output.
  for (int placed : {in, a, t, c, e, out}) EXPECT_NE(plan->placements[placed].buffer, -1) << placed;
  // d is written and read only inside stage 0's runtime, so it needs no buffer.
  EXPECT_EQ(plan->placements[d].buffer, -1);
}

}  // namespace
}  // namespace mediapipe::tflite
