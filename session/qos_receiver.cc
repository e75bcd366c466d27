#include "session/qos_receiver.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace nuvela {
namespace {

struct ReceiverSlot {
  absl::Mutex mu;
  std::shared_ptr<QosReceiver> receiver ABSL_GUARDED_BY(mu);
};

ReceiverSlot& Slot() {
  static ReceiverSlot* const slot = new ReceiverSlot;  // never destroyed: the worker outlives exit
  return *slot;
}

}  // namespace

void SetQosReceiver(std::shared_ptr<QosReceiver> receiver) {
  std::shared_ptr<QosReceiver> previous;
  {
    ReceiverSlot& slot = Slot();
    absl::MutexLock lock(&slot.mu);
    previous = std::exchange(slot.receiver, std::move(receiver));
  }
  // `previous` is released here, outside the lock, so its destructor may report QoS events.
}

std::shared_ptr<QosReceiver> GetQosReceiver() {
  ReceiverSlot& slot = Slot();
  absl::MutexLock lock(&slot.mu);
  return slot.receiver;
}

}  // namespace nuvela
