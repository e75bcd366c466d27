#ifndef MEDIAPIPE_FRAMEWORK_GRAPH_SERVICE_H_
#define MEDIAPIPE_FRAMEWORK_GRAPH_SERVICE_H_

#include <memory>
#include <string>
#include <type_traits>

#include "absl/status/statusor.h"
#include "mediapipe/framework/type_id.h"

namespace mediapipe {

// A graph-wide object that calculators may ask for, keyed by name (for
// example the GPU resources). A host can provide it with
// CalculatorGraph::SetServiceObject before StartRun; otherwise, if the service
// allows default initialisation, the graph creates it with T::Create() when a
// node's contract requests it.
class GraphServiceBase {
 public:
  enum DefaultInitSupport { kDisallowDefaultInitialization, kAllowDefaultInitialization };

  constexpr GraphServiceBase(const char* key, DefaultInitSupport default_init)
      : key(key), default_init(default_init) {}
  virtual ~GraphServiceBase() = default;

  // Creates the default object, type-erased. Only called when default
  // initialisation is allowed.
  virtual absl::StatusOr<std::shared_ptr<void>> CreateDefaultObject() const = 0;

  const char* key;
  DefaultInitSupport default_init;
};

template <typename T>
class GraphService : public GraphServiceBase {
 public:
  using type = T;
  constexpr explicit GraphService(const char* key,
                                  DefaultInitSupport default_init = kDisallowDefaultInitialization)
      : GraphServiceBase(key, default_init) {}

  absl::StatusOr<std::shared_ptr<void>> CreateDefaultObject() const override {
    if constexpr (HasCreate<T>::value) {
      absl::StatusOr<std::shared_ptr<T>> object = T::Create();
      if (!object.ok()) return object.status();
      return std::static_pointer_cast<void>(*std::move(object));
    } else {
      return absl::UnimplementedError(std::string("Service \"") + key +
                                      "\" cannot be created by the graph.");
    }
  }

 private:
  template <typename U, typename = void>
  struct HasCreate : std::false_type {};
  template <typename U>
  struct HasCreate<U, std::void_t<decltype(U::Create())>> : std::true_type {};
};

// What a calculator's contract asked of a service.
class GraphServiceRequest {
 public:
  explicit GraphServiceRequest(const GraphServiceBase& service) : service_(&service) {}
  GraphServiceRequest& Optional() {
    optional_ = true;
    return *this;
  }
  bool IsOptional() const { return optional_; }
  const GraphServiceBase& Service() const { return *service_; }

 private:
  const GraphServiceBase* service_;
  bool optional_ = false;
};

// A calculator's view of a service at run time.
template <typename T>
class ServiceBinding {
 public:
  explicit ServiceBinding(std::shared_ptr<T> object) : object_(std::move(object)) {}
  bool IsAvailable() const { return object_ != nullptr; }
  // REQUIRES: IsAvailable().
  T& GetObject() const { return *object_; }
  // A reference that keeps the object alive beyond the graph run; null when unavailable.
  std::shared_ptr<T> GetSharedObject() const { return object_; }

 private:
  std::shared_ptr<T> object_;
};

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_GRAPH_SERVICE_H_
