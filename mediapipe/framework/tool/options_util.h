#ifndef MEDIAPIPE_FRAMEWORK_TOOL_OPTIONS_UTIL_H_
#define MEDIAPIPE_FRAMEWORK_TOOL_OPTIONS_UTIL_H_

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "google/protobuf/any.pb.h"
#include "mediapipe/framework/calculator.pb.h"
#include "mediapipe/framework/type_id.h"

namespace mediapipe {
namespace tool {

template <typename T, typename = void>
struct HasExtension : std::false_type {};
template <typename T>
struct HasExtension<T, std::void_t<decltype(T::ext)>> : std::true_type {};

// Finds options of type T for a node: the `options` extension when present,
// otherwise the last `node_options` entry of type T, otherwise T's defaults.
template <typename T>
T GetNodeOptions(const CalculatorGraphConfig::Node& node) {
  T result;
  if constexpr (HasExtension<T>::value) {
    if (node.options().HasExtension(T::ext)) return node.options().GetExtension(T::ext);
  }
  for (const google::protobuf::Any& any : node.node_options()) {
    if (any.Is<T>()) {
      result.Clear();
      any.UnpackTo(&result);
    }
  }
  return result;
}

// Whether a node carries options of type T in either form.
template <typename T>
bool HasNodeOptions(const CalculatorGraphConfig::Node& node) {
  if constexpr (HasExtension<T>::value) {
    if (node.options().HasExtension(T::ext)) return true;
  }
  for (const google::protobuf::Any& any : node.node_options()) {
    if (any.Is<T>()) return true;
  }
  return false;
}

// Caches each options type of one node, so that Options<T>() returns a stable
// reference and parses once.
class OptionsMap {
 public:
  OptionsMap() = default;
  explicit OptionsMap(const CalculatorGraphConfig::Node* node) : node_(node) {}
  // Points the map at another node, dropping what it cached.
  void Reset(const CalculatorGraphConfig::Node* node) {
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
    cache_.clear();
  }

  template <typename T>
  const T& Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = cache_[kTypeId<T>()];
    if (!slot) {
      static const CalculatorGraphConfig::Node kEmptyNode;
      slot = std::make_shared<T>(GetNodeOptions<T>(node_ ? *node_ : kEmptyNode));
    }
    return *std::static_pointer_cast<T>(slot);
  }

 private:
  struct TypeIdLess {
    bool operator()(const TypeId& a, const TypeId& b) const { return a.Less(b); }
  };
  const CalculatorGraphConfig::Node* node_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<TypeId, std::shared_ptr<void>, TypeIdLess> cache_;
};

}  // namespace tool
}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_TOOL_OPTIONS_UTIL_H_
