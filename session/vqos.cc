#include "session/vqos.h"

#include <memory>
#include <optional>
#include <utility>

#include "absl/base/call_once.h"
#include "session/qos_receiver.h"
#include "session/utf8.h"

VQOS* VQOS::m_instance = nullptr;

VQOS* VQOS::GetInstance() {
  static absl::once_flag once;
  absl::call_once(once, [] { m_instance = new VQOS; });
  return m_instance;
}

VQOS::VQOS() : thread_([this] { EventProcessThread(); }) {}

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
