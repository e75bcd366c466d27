#ifndef MEDIAPIPE_FRAMEWORK_PACKET_H_
#define MEDIAPIPE_FRAMEWORK_PACKET_H_

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/port/logging.h"
#include "mediapipe/framework/timestamp.h"
#include "mediapipe/framework/type_id.h"

namespace mediapipe {

namespace packet_internal {

class HolderBase {
 public:
  virtual ~HolderBase() = default;
  virtual TypeId type_id() const = 0;
};

template <typename T>
class Holder : public HolderBase {
 public:
  explicit Holder(std::unique_ptr<const T> value) : value_(std::move(value)) {}
  TypeId type_id() const override { return kTypeId<T>(); }
  const T& data() const { return *value_; }

 private:
  std::unique_ptr<const T> value_;
};

}  // namespace packet_internal

// An immutable, type-erased, reference-counted value with a timestamp.
// Copies share the payload; each copy has its own timestamp. An empty packet
// holds no payload.
class Packet {
 public:
  Packet() = default;

  // A copy of this packet at `timestamp` (sharing the payload).
  Packet At(mediapipe::Timestamp timestamp) const&;
  Packet At(mediapipe::Timestamp timestamp) &&;

  bool IsEmpty() const { return holder_ == nullptr; }
  mediapipe::Timestamp Timestamp() const { return timestamp_; }

  // REQUIRES: the packet holds a T (check with ValidateAsType<T>() first when
  // the type is not guaranteed by the graph).
  template <typename T>
  const T& Get() const {
    CHECK(!IsEmpty() && holder_->type_id() == kTypeId<T>())
        << "Packet::Get<" << kTypeId<T>().name() << ">() on "
        << (IsEmpty() ? std::string("an empty packet") : TypeName());
    return static_cast<const packet_internal::Holder<T>*>(holder_.get())->data();
  }

  // OK if the packet holds a T, else an InvalidArgument error naming both types.
  template <typename T>
  absl::Status ValidateAsType() const {
    if (IsEmpty()) {
      return absl::InternalError("Expected a packet of type \"" + kTypeId<T>().name() +
                                 "\" but received an empty packet.");
    }
    if (holder_->type_id() != kTypeId<T>()) {
      return absl::InvalidArgumentError("The packet type \"" + TypeName() +
                                        "\" does not match the expected type \"" +
                                        kTypeId<T>().name() + "\".");
    }
    return absl::OkStatus();
  }

  // The payload type; REQUIRES: !IsEmpty().
  TypeId GetTypeId() const { return holder_->type_id(); }
  // A readable name of the payload type, or "(empty)".
  std::string TypeName() const;
  std::string DebugString() const;

 private:
  template <typename T>
  friend Packet Adopt(const T* ptr);

  std::shared_ptr<const packet_internal::HolderBase> holder_;
  mediapipe::Timestamp timestamp_;
};

// A packet that takes ownership of `ptr` (non-null), at Timestamp::Unset().
template <typename T>
Packet Adopt(const T* ptr) {
  CHECK(ptr != nullptr);
  Packet packet;
  packet.holder_ = std::make_shared<packet_internal::Holder<T>>(std::unique_ptr<const T>(ptr));
  return packet;
}

// A packet holding a T constructed from `args`.
template <typename T, typename... Args>
Packet MakePacket(Args&&... args) {
  return Adopt(new T(std::forward<Args>(args)...));
}

std::ostream& operator<<(std::ostream& os, const Packet& packet);

}  // namespace mediapipe

#endif  // MEDIAPIPE_FRAMEWORK_PACKET_H_
