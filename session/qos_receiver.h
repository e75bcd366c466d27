// File: session/qos_receiver.h
//
// The host's end of the quality-of-service (QoS) events. A host implements `QosReceiver` and
// registers it for the whole process (`Nuvela::updateLogger`, or `SetQosReceiver` below); every
// QoS event of the library, from every session and every graph, then reaches its `onQOS`.
//
//   class MyReceiver : public nuvela::QosReceiver {
//    public:
//     void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
//                const std::optional<std::string>& msg, int64_t start_time,
//                int64_t exec_time) override { ... }
//   };
//   nuvela::SetQosReceiver(std::make_shared<MyReceiver>());
//
// Threads: `onQOS` is called on the QoS worker thread for events queued by graph code, and on the
// reporting thread (the host's thread or a graph thread) for the session's own events, so it may
// run on several threads at once and must be thread-safe.
#ifndef SESSION_QOS_RECEIVER_H_
#define SESSION_QOS_RECEIVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nuvela {

class QosReceiver {
 public:
  virtual ~QosReceiver() = default;

  // One QoS event.
  //   cmd: the event family: 0 for traces and error texts, 30700 to 30707 for the catalogue's
  //        families.
  //   sub_cmd: the event within the family; 0 usually means success.
  //   error_code: the session's code for direct events; for queued events 0 when sub_cmd is 0
  //        and -1 otherwise.
  //   msg: the event's text (often empty); absent when its bytes are not valid UTF-8.
  //   start_time: milliseconds since the Unix epoch: when the measured step began, or the moment
  //        of a point event.
  //   exec_time: milliseconds the step took; 0 for point events.
  virtual void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
                     const std::optional<std::string>& msg, int64_t start_time,
                     int64_t exec_time) = 0;
};

// Replaces the process-wide receiver; null switches QoS delivery off. Safe at any time, also
// while events are being delivered: a delivery in progress keeps the receiver it started with
// alive until it returns.
void SetQosReceiver(std::shared_ptr<QosReceiver> receiver);

// The current process-wide receiver, or null.
std::shared_ptr<QosReceiver> GetQosReceiver();

}  // namespace nuvela

#endif  // SESSION_QOS_RECEIVER_H_
