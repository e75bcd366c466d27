// File: session/vqos.h
//
// The QoS reporter. Every QoS event of the library ends at the process-wide receiver
// (session/qos_receiver.h) by one of two roads:
//
//  - Queued, for code that runs inside the graph (calculators, renderers, resource reading,
//    status composition, shader compilation). It calls
//
//      VQOS::GetInstance()->AddQos(cmd, sub_cmd, msg, start_us, end_us);
//
//    with times in microseconds since the Unix epoch (MediaPipe's real clock). `AddQos` only
//    appends to a queue, so a graph thread never waits for the host's receiver; one worker
//    thread delivers the queued events in order through `VQosEventCallback`, which converts the
//    times to milliseconds.
//
//  - Direct, for the session: `IOS_VQosEventCallback` delivers one event synchronously on the
//    calling thread, with times already in milliseconds.
//
// Events reach the receiver current at delivery time; with no receiver they are dropped (queued
// events are still taken from the queue, and are not replayed when a receiver is set later).
//
// This target (`nuvela_qos`) depends on nothing of the graph framework, so mediapipe code may
// link it without depending on the session's public API.
#ifndef SESSION_VQOS_H_
#define SESSION_VQOS_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

// One queued event. Times are in microseconds.
struct QosEvent {
  std::string msg;         // copied at AddQos
  int32_t cmd = 0;         // as passed to AddQos
  int32_t error_code = 0;  // 0 when sub_cmd is 0, else -1 (derived at AddQos)
  int64_t start_time = 0;  // microseconds since the Unix epoch
  int64_t exec_time = 0;   // microseconds: end minus start, may be negative
  int32_t sub_cmd = 0;     // as passed to AddQos
};

// The process-wide reporter with its queue and worker thread. It is created by the first
// GetInstance() and lives, with its worker, until the process ends; there is no flush or stop,
// so events still queued at exit are lost.
class VQOS {
 public:
  // The one instance; the first call (from any number of threads at once) creates it and starts
  // its worker thread. Throws std::system_error if the thread cannot be started; the next call
  // then tries again.
  static VQOS* GetInstance();

  // For tests: starts the worker threads from now on instead of std::thread, so that a test can
  // fail a start as the system does when it has no thread to give. Null restores std::thread.
  using ThreadStarter = std::thread (*)(std::function<void()> worker);
  static void SetThreadStarterForTesting(ThreadStarter starter);

  VQOS(const VQOS&) = delete;
  VQOS& operator=(const VQOS&) = delete;

  // Queues one event; `start` and `end` are microseconds since the Unix epoch. Any thread; never
  // waits for a delivery, only for the short lock that guards the queue.
  void AddQos(int32_t cmd, int32_t sub_cmd, std::string msg, int64_t start, int64_t end)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Blocks until the queue is empty and no delivery is running, i.e. every event queued before
  // the call has reached the receiver or been dropped. Must not be called from a receiver.
  void WaitUntilIdle() ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  VQOS();
  // Never runs: the instance is never destroyed, because graph threads may still report while
  // the process exits. Private, so that nobody deletes it under its running worker.
  ~VQOS() = default;

  // The worker loop: takes the front event, delivers it outside the lock, forever.
  void EventProcessThread() ABSL_LOCKS_EXCLUDED(mutex_);

  bool HasEvents() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return !queue_.empty(); }
  bool IsIdle() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    return queue_.empty() && !delivering_;
  }

  // Written once, under the creation lock; read without it.
  static std::atomic<VQOS*> m_instance;

  absl::Mutex mutex_;
  std::deque<QosEvent> queue_ ABSL_GUARDED_BY(mutex_);  // first in, first out; unbounded
  bool delivering_ ABSL_GUARDED_BY(mutex_) = false;     // the worker is inside a delivery
  std::thread thread_;  // declared last: starts after, and uses, everything above
};

// Delivers one queued event to the receiver, converting its times from microseconds to
// milliseconds by truncation toward zero (-1500 µs becomes -1 ms). A null event is ignored.
extern "C" void VQosEventCallback(const QosEvent* event);

// Delivers one event, with times in milliseconds, synchronously to the current receiver, if
// any. `msg` reaches the receiver absent when its bytes are not valid UTF-8.
extern "C" void IOS_VQosEventCallback(int32_t cmd, int32_t sub_cmd, int32_t error_code,
                                      std::string msg, int64_t start_time, int64_t exec_time);

#endif  // SESSION_VQOS_H_
