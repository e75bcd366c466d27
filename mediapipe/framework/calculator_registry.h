#ifndef MEDIAPIPE_FRAMEWORK_CALCULATOR_REGISTRY_H_
#define MEDIAPIPE_FRAMEWORK_CALCULATOR_REGISTRY_H_

#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/calculator_base.h"

namespace mediapipe {

// How to make and describe one registered calculator type.
struct CalculatorFactory {
  std::function<absl::Status(CalculatorContract*)> get_contract;
  std::function<std::unique_ptr<CalculatorBase>()> create;
};

// The process-wide table of calculators by registered name. Written by static
// initialisers (REGISTER_CALCULATOR), read by graphs.
class CalculatorRegistry {
 public:
  // Registers `factory` under `name` ("mediapipe::" and leading "::" dropped).
  // A second registration of a name keeps the first and returns false.
  static bool Register(const std::string& name, CalculatorFactory factory);
  static bool IsRegistered(const std::string& name);
  static absl::StatusOr<const CalculatorFactory*> Lookup(const std::string& name);
};

namespace internal {
template <typename T>
bool RegisterCalculator(const char* name) {
  return CalculatorRegistry::Register(
      name, CalculatorFactory{[](CalculatorContract* cc) { return T::GetContract(cc); },
                              [] { return std::unique_ptr<CalculatorBase>(new T()); }});
}
}  // namespace internal

}  // namespace mediapipe

#define MEDIAPIPE_REGISTRY_CONCAT_INNER(a, b) a##b
#define MEDIAPIPE_REGISTRY_CONCAT(a, b) MEDIAPIPE_REGISTRY_CONCAT_INNER(a, b)

// Registers calculator class `name` under its own name.
#define REGISTER_CALCULATOR(name)                                                      \
  static const bool MEDIAPIPE_REGISTRY_CONCAT(calculator_registration_, __COUNTER__) = \
      ::mediapipe::internal::RegisterCalculator<name>(#name)

#endif  // MEDIAPIPE_FRAMEWORK_CALCULATOR_REGISTRY_H_
