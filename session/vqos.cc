#include "session/vqos.h"

#include <memory>
#include <optional>
#include <utility>

#include "session/qos_receiver.h"
#include "session/utf8.h"

std::atomic<VQOS*> VQOS::m_instance{nullptr};

namespace {

std::atomic<VQOS::ThreadStarter> thread_starter{nullptr};

std::thread StartThread(std::function<void()> worker) {
  if (VQOS::ThreadStarter starter = thread_starter.load()) return starter(std::move(worker));
  return std::thread(std::move(worker));
}

}  // namespace

VQOS* VQOS::GetInstance() {
  if (VQOS* instance = m_instance.load(std::memory_order_acquire)) return instance;
  // A plain lock rather than a once-flag: a creation that throws leaves nothing half-done, and
  // the next caller tries again instead of waiting for ever.
  ABSL_CONST_INIT static absl::Mutex creating(absl::kConstInit);
  absl::MutexLock lock(&creating);
  if (m_instance.load() == nullptr) m_instance.store(new VQOS, std::memory_order_release);
  return m_instance.load();
}

void VQOS::SetThreadStarterForTesting(ThreadStarter starter) { thread_starter.store(starter); }

VQOS::VQOS() : thread_(StartThread([this] { EventProcessThread(); })) {}

void VQOS::AddQos(int32_t cmd, int32_t sub_cmd, std::string msg, int64_t start, int64_t end) {
  QosEvent event;
  event.msg = std::move(msg);
  event.cmd = cmd;
  event.error_code = sub_cmd == 0 ? 0 : -1;
  event.start_time = start;
  event.exec_time = end - start;
  event.sub_cmd = sub_cmd;
  absl::MutexLock lock(&mutex_);
  queue_.push_back(std::move(event));
}

void VQOS::WaitUntilIdle() {
  absl::MutexLock lock(&mutex_, absl::Condition(this, &VQOS::IsIdle));
}

void VQOS::EventProcessThread() {
  for (;;) {
    QosEvent event;
    {
      // Sleeps until an event is queued instead of polling.
      absl::MutexLock lock(&mutex_, absl::Condition(this, &VQOS::HasEvents));
      event = std::move(queue_.front());
      queue_.pop_front();
      delivering_ = true;
    }
    // Outside the lock: a slow receiver delays later events but never blocks AddQos.
    VQosEventCallback(&event);
    absl::MutexLock lock(&mutex_);
    delivering_ = false;
  }
}

void VQosEventCallback(const QosEvent* event) {
  if (event == nullptr) return;
  IOS_VQosEventCallback(event->cmd, event->sub_cmd, event->error_code, event->msg,
                        event->start_time / 1000, event->exec_time / 1000);
}

void IOS_VQosEventCallback(int32_t cmd, int32_t sub_cmd, int32_t error_code, std::string msg,
                           int64_t start_time, int64_t exec_time) {
  // Our own reference: the host may replace the receiver while this call runs.
  const std::shared_ptr<nuvela::QosReceiver> receiver = nuvela::GetQosReceiver();
  if (receiver == nullptr) return;
  std::optional<std::string> text;
  if (nuvela::IsValidUtf8(msg)) text = std::move(msg);
  receiver->onQOS(cmd, sub_cmd, error_code, text, start_time, exec_time);
}
