#ifndef MEDIAPIPE_FRAMEWORK_TEST_CALCULATORS_H_
#define MEDIAPIPE_FRAMEWORK_TEST_CALCULATORS_H_

// Small calculators for the framework's own tests (linked into test binaries only).
//   PassThroughCalculator     every input i to output i, untouched (any type)
//   IntAdderCalculator        sum of the int inputs present at a timestamp
//   DropOddCalculator         passes ints with even timestamps, offset 0
//   FailAtCalculator          fails Process at the timestamp in its side packet
//   SidePacketEchoCalculator  side packet IN -> output side packet OUT
//   IntToStringCalculator     int -> its decimal text
//   OptionsEchoCalculator     its FlowLimiterCalculatorOptions -> output side packet 0
//   UnitDelayCalculator       int at t -> the same int at t + 1 (and 0 at 0 from Open)
//   BoundOnlyCalculator       an empty packet at each input timestamp (a bound only)
//   ShiftByThreeCalculator, ShiftByTwoCalculator, ShiftBackByOneCalculator
//                             int at t -> the same int at t + 3 (2, -1), with that
//                             timestamp offset
//   SilentOffsetCalculator    offset 0, outputs nothing: only its offset bounds leave
//   StopAtThreeCalculator     int pass-through; returns StatusStop() after the one at 3
//   BoundThenLowerPacketCalculator  sets the bound to t + 10, then sends the int at t
//   PacketThenBoundCalculator sends the int at t, then sets the bound to t + 10
//   BoundAtDoneCalculator     sets its bound to Timestamp::Done()
//   InputTimestampSourceCalculator  source: 7 at its input timestamp, then stops
//   CallRecorderCalculator    logs each call (input timestamp, each int input as
//                             value@timestamp or -@timestamp, ! when done) to the
//                             CallLog* side packet LOG; immediate input handler;
//                             the first Process waits at the HoldPoint* HOLD, if any
//   BoundsCallRecorderCalculator  the same, with timestamp bounds processed
//   HeaderCopyCalculator      int pass-through; in Open, its input's std::string header
//                             goes to side packet SEEN and, with "+" added, becomes
//                             its output's header
//   TickSourceCalculator      source: 0, 1, 2, ... at timestamps 0, 1, 2, ...; never stops
//   GraphCallingDestructorCalculator  its destructor asks the CalculatorGraph* GRAPH
//                             side packet whether it has an error
#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"

namespace mediapipe {
void LinkTestCalculators();

// Lines written by calculators on graph threads, read by the test.
class CallLog {
 public:
  void Add(const std::string& line) {
    absl::MutexLock lock(&mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() const {
    absl::MutexLock lock(&mutex_);
    return lines_;
  }

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> lines_;
};

// Stops a calculator inside a call until the test lets it go.
struct HoldPoint {
  absl::Notification entered;
  absl::Notification release;
  void Hold() {
    entered.Notify();
    release.WaitForNotification();
  }
};
}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TEST_CALCULATORS_H_
