/*
 * Runs a graph that holds only EndLoopImageCalculator. Two Images of different widths arrive on
 * ITEM, and a BATCH_END packet closes the loop. The single output vector must hold both images in
 * arrival order, at the timestamp carried inside the BATCH_END packet.
 */
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "mediapipe/framework/calculator_framework.h"
#include "mediapipe/framework/formats/image.h"
#include "mediapipe/framework/port/parse_text_proto.h"

namespace mediapipe {
namespace {

TEST(EndLoopImageCalculatorTest, CollectsTheLoopsImagesAtTheBatchTimestamp) {
  CalculatorGraph graph;
  ASSERT_TRUE(graph
                  .Initialize(ParseTextProtoOrDie<CalculatorGraphConfig>(R"pb(
                    input_stream: "item"
                    input_stream: "batch_end"
                    node {
                      calculator: "EndLoopImageCalculator"
                      input_stream: "ITEM:item"
                      input_stream: "BATCH_END:batch_end"
                      output_stream: "ITERABLE:images"
                    }
                  )pb"))
                  .ok());
  std::vector<Packet> outputs;
  ASSERT_TRUE(graph
                  .ObserveOutputStream("images",
                                       [&](const Packet& p) {
                                         outputs.push_back(p);
                                         return absl::OkStatus();
                                       })
                  .ok());
  ASSERT_TRUE(graph.StartRun({}).ok());
  for (int i = 0; i < 2; ++i) {
    // Widths 2 and 3 tell the two items apart in the output.
    auto frame = std::make_shared<ImageFrame>(ImageFormat::GRAY8, 2 + i, 1);
    ASSERT_TRUE(
        graph.AddPacketToInputStream("item", MakePacket<Image>(frame).At(Timestamp(10 + i))).ok());
  }
  // Sent at the last item's timestamp, 11. Its value, Timestamp(5), is the timestamp the collected
  // vector is expected to carry.
  ASSERT_TRUE(graph
                  .AddPacketToInputStream("batch_end",
                                          MakePacket<Timestamp>(Timestamp(5)).At(Timestamp(11)))
                  .ok());
  // Closing the inputs lets the graph finish, so WaitUntilDone returns only after every output has
  // been observed.
  ASSERT_TRUE(graph.CloseAllInputStreams().ok());
  ASSERT_TRUE(graph.WaitUntilDone().ok());

  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].Timestamp(), Timestamp(5));
  const auto& images = outputs[0].Get<std::vector<Image>>();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].width(), 2);
  EXPECT_EQ(images[1].width(), 3);
}

}  // namespace
}  // namespace mediapipe
