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
//   LoopHeadCalculator        MAIN (int) + LOOP (int, back edge) -> PREV: the LOOP
//                             value of the previous MAIN timestamp, 0 at first
namespace mediapipe {
void LinkTestCalculators();
}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TEST_CALCULATORS_H_
