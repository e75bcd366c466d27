#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_BASE_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_BASE_H_

#include "absl/status/status.h"
#include "mediapipe/framework/calculator_context.h"
#include "mediapipe/framework/calculator_contract.h"
#include "mediapipe/framework/timestamp.h"

namespace mediapipe {

// The base of every calculator (graph node implementation).
//
// A subclass declares
//   static absl::Status GetContract(CalculatorContract* cc);
// which names the types of its ports; it is called once per node when the
// graph is initialised, before any instance exists. Then, per graph run, a
// fresh instance gets:
//   Open()     once, when all input side packets are available;
//   Process()  for each input set that the node's input stream handler forms
//              (for a node without input streams, repeatedly, until it
//              returns tool::StatusStop());
//   Close()    once, after all inputs are done, after an error elsewhere, or
//              when the graph is cancelled, if Open() was called.
// A failed Open() means neither Process() nor Close() is called. A failed
// call stops the whole run; its status is what WaitUntilDone() returns.
// Calls on one instance never overlap, but may come on different threads.
class CalculatorBase {
 public:
  CalculatorBase() = default;
  virtual ~CalculatorBase() = default;
  CalculatorBase(const CalculatorBase&) = delete;
  CalculatorBase& operator=(const CalculatorBase&) = delete;

  virtual absl::Status Open(CalculatorContext* cc) { return absl::OkStatus(); }
  virtual absl::Status Process(CalculatorContext* cc) = 0;
  virtual absl::Status Close(CalculatorContext* cc) { return absl::OkStatus(); }
};

namespace tool {
// Returned by Process() of a source node that has no more output.
inline absl::Status StatusStop() {
  return absl::OutOfRangeError("mediapipe::tool::StatusStop() was called.");
}
inline bool IsStatusStop(const absl::Status& status) {
  return status.code() == absl::StatusCode::kOutOfRange &&
         status.message() == "mediapipe::tool::StatusStop() was called.";
}
}  // namespace tool

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_BASE_H_
