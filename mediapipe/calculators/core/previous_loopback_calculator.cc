#include <deque>

#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {
namespace {

constexpr char kMainTag[] = "MAIN";
constexpr char kLoopTag[] = "LOOP";
constexpr char kPrevLoopTag[] = "PREV_LOOP";

}  // namespace

// Gives each MAIN packet the LOOP packet of the previous MAIN packet: the
// way a graph feeds a frame's result into the next frame.
//
//   MAIN --> [PreviousLoopback] --> PREV_LOOP --> ... --> result
//                  ^ LOOP (back edge) -----------------------|
//
// Inputs:  MAIN (any): sets the output timestamps.
//          LOOP (any, a back edge): the results, at MAIN timestamps.
// Outputs: PREV_LOOP (LOOP's type): at each MAIN timestamp, the LOOP packet
//          at the previous MAIN packet's timestamp. When there is none (the
//          first frame, or no LOOP packet there), only the bound moves past
//          the MAIN timestamp. Closed once MAIN is done.
//
// Example:
//   node {
//     calculator: "PreviousLoopbackCalculator"
//     input_stream: "MAIN:image"
//     input_stream: "LOOP:face_rects_from_landmarks"
//     input_stream_info: { tag_index: "LOOP" back_edge: true }
//     output_stream: "PREV_LOOP:prev_face_rects_from_landmarks"
//   }
class PreviousLoopbackCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    RET_CHECK(cc->Inputs().HasTag(kMainTag)) << "MAIN input is required.";
    RET_CHECK(cc->Inputs().HasTag(kLoopTag)) << "LOOP input is required.";
    RET_CHECK(cc->Outputs().HasTag(kPrevLoopTag)) << "PREV_LOOP output is required.";
    cc->Inputs().Tag(kMainTag).SetAny();
    cc->Inputs().Tag(kLoopTag).SetAny();
    cc->Outputs().Tag(kPrevLoopTag).SetSameAs(&cc->Inputs().Tag(kLoopTag));
    // Each stream is followed on its own, bounds included, so that MAIN never
    // waits for the back edge.
    cc->SetInputStreamHandler("ImmediateInputStreamHandler");
    cc->SetProcessTimestampBounds(true);
    return absl::OkStatus();
  }

  absl::Status Open(CalculatorContext* cc) override {
    // Stands for the LOOP stream before its first update: nothing can match
    // the first MAIN packet, whose bound then advances at once.
    loop_packets_.push_back(Packet().At(Timestamp::Unstarted()));
    return absl::OkStatus();
  }

  absl::Status Process(CalculatorContext* cc) override {
    const Timestamp now = cc->InputTimestamp();
    const auto& main = cc->Inputs().Tag(kMainTag);
    if (main.Value().Timestamp() == now && last_main_ < now) {
      // A MAIN packet asks for the LOOP packet at the previous MAIN packet; a
      // MAIN bound asks for nothing.
      Timestamp loop_timestamp = Timestamp::Unset();
      if (!main.IsEmpty()) {
        loop_timestamp = last_nonempty_main_;
        last_nonempty_main_ = now;
      }
      requests_.push_back({loop_timestamp, now});
      last_main_ = now;
    }
    const auto& loop = cc->Inputs().Tag(kLoopTag);
    if (loop.Value().Timestamp() == now && last_loop_ < now) {
      loop_packets_.push_back(loop.Value());
      last_loop_ = now;
    }
    auto& prev_loop = cc->Outputs().Tag(kPrevLoopTag);
    Match(&prev_loop);
    if (main.IsDone() && requests_.empty()) prev_loop.Close();
    return absl::OkStatus();
  }

 private:
  struct Request {
    Timestamp loop_timestamp;  // the LOOP packet wanted; Unset(): none
    Timestamp main_timestamp;  // where it goes
  };

  // Both queues are in timestamp order: walk them like a merge.
  void Match(OutputStreamShard* prev_loop) {
    while (!requests_.empty() && !loop_packets_.empty()) {
      const Request request = requests_.front();
      const Packet& candidate = loop_packets_.front();
      if (request.loop_timestamp < candidate.Timestamp()) {
        // LOOP has moved past what this request wants.
        prev_loop->SetNextTimestampBound(request.main_timestamp.NextAllowedInStream());
        requests_.pop_front();
      } else if (request.loop_timestamp > candidate.Timestamp()) {
        loop_packets_.pop_front();
      } else {
        if (candidate.IsEmpty()) {
          prev_loop->SetNextTimestampBound(request.main_timestamp.NextAllowedInStream());
        } else {
          prev_loop->AddPacket(candidate.At(request.main_timestamp));
        }
        loop_packets_.pop_front();
        requests_.pop_front();
      }
    }
  }

  std::deque<Request> requests_;
  // LOOP packets, or empty packets at settled LOOP timestamps.
  std::deque<Packet> loop_packets_;
  Timestamp last_main_ = Timestamp::Unset();
  Timestamp last_nonempty_main_ = Timestamp::Unset();
  Timestamp last_loop_ = Timestamp::Unset();
};
REGISTER_CALCULATOR(PreviousLoopbackCalculator);

}  // namespace mediapipe
