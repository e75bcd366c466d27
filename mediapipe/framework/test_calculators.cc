#include "mediapipe/framework/test_calculators.h"

#include <deque>

#include "mediapipe/calculators/core/flow_limiter_calculator.pb.h"
#include "mediapipe/framework/calculator_framework.h"

namespace mediapipe {

class PassThroughCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) {
      cc->Inputs().Index(i).SetAny();
      cc->Outputs().Index(i).SetSameAs(&cc->Inputs().Index(i));
    }
    cc->SetTimestampOffset(TimestampDiff(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) {
      if (!cc->Inputs().Index(i).IsEmpty())
        cc->Outputs().Index(i).AddPacket(cc->Inputs().Index(i).Value());
    }
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(PassThroughCalculator);

class IntAdderCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) cc->Inputs().Index(i).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    int sum = 0;
    for (int i = 0; i < cc->Inputs().NumEntries(); ++i) {
      if (!cc->Inputs().Index(i).IsEmpty()) sum += cc->Inputs().Index(i).Get<int>();
    }
    cc->Outputs().Index(0).Add(new int(sum), cc->InputTimestamp());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(IntAdderCalculator);

class DropOddCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->Outputs().Index(0).Set<int>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    cc->SetOffset(TimestampDiff(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    if (cc->InputTimestamp().Value() % 2 == 0)
      cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(DropOddCalculator);

class FailAtCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).SetAny();
    cc->InputSidePackets().Tag("AT").Set<int>();
    if (cc->Outputs().NumEntries() > 0) cc->Outputs().Index(0).SetSameAs(&cc->Inputs().Index(0));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    RET_CHECK_NE(cc->InputTimestamp().Value(), cc->InputSidePackets().Tag("AT").Get<int>())
        << "failing as asked";
    if (cc->Outputs().NumEntries() > 0)
      cc->Outputs().Index(0).AddPacket(cc->Inputs().Index(0).Value());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(FailAtCalculator);

class SidePacketEchoCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->InputSidePackets().Tag("IN").SetAny();
    cc->OutputSidePackets().Tag("OUT").SetSameAs(&cc->InputSidePackets().Tag("IN"));
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    cc->OutputSidePackets().Tag("OUT").Set(cc->InputSidePackets().Tag("IN"));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(SidePacketEchoCalculator);

class LoopHeadCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Tag("MAIN").Set<int>();
    cc->Inputs().Tag("LOOP").Set<int>();
    cc->Outputs().Tag("PREV").Set<int>();
    cc->SetProcessTimestampBounds(true);
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    const Packet& main = cc->Inputs().Tag("MAIN").Value();
    if (!main.IsEmpty()) pending_.push_back(main.Timestamp());
    const Packet& loop = cc->Inputs().Tag("LOOP").Value();
    if (!loop.IsEmpty()) {
      last_loop_ = loop.Get<int>();
      ++loops_;
    }
    // The k-th MAIN packet waits for the (k-1)-th LOOP packet.
    while (!pending_.empty() && emitted_ <= loops_) {
      cc->Outputs().Tag("PREV").Add(new int(last_loop_), pending_.front());
      pending_.pop_front();
      ++emitted_;
    }
    return absl::OkStatus();
  }

 private:
  std::deque<Timestamp> pending_;
  int last_loop_ = 0;
  int loops_ = 0;
  int emitted_ = 0;
};
REGISTER_CALCULATOR(LoopHeadCalculator);

class IntToStringCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->Inputs().Index(0).Set<int>();
    cc->Outputs().Index(0).Set<std::string>();
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override {
    cc->Outputs().Index(0).Add(new std::string(std::to_string(cc->Inputs().Index(0).Get<int>())),
                               cc->InputTimestamp());
    return absl::OkStatus();
  }
};
REGISTER_CALCULATOR(IntToStringCalculator);

class OptionsEchoCalculator : public CalculatorBase {
 public:
  static absl::Status GetContract(CalculatorContract* cc) {
    cc->OutputSidePackets().Index(0).Set<FlowLimiterCalculatorOptions>();
    return absl::OkStatus();
  }
  absl::Status Open(CalculatorContext* cc) override {
    cc->OutputSidePackets().Index(0).Set(
        MakePacket<FlowLimiterCalculatorOptions>(cc->Options<FlowLimiterCalculatorOptions>()));
    return absl::OkStatus();
  }
  absl::Status Process(CalculatorContext* cc) override { return absl::OkStatus(); }
};
REGISTER_CALCULATOR(OptionsEchoCalculator);

void LinkTestCalculators() {}

}  // namespace mediapipe
