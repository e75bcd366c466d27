// File: session/testing/recording_qos_receiver.h
//
// A QoS receiver for tests: records every event and lets a test wait until a number of events
// has arrived (queued events arrive on the QoS worker thread).
//
//   auto receiver = std::make_shared<nuvela::testing::RecordingQosReceiver>();
//   nuvela::SetQosReceiver(receiver);
//   ... code that reports ...
//   VQOS::GetInstance()->WaitUntilIdle();
//   EXPECT_THAT(receiver->records(), ElementsAre(QosRecord{30705, 300, -1, "x", ...}));
#ifndef SESSION_TESTING_RECORDING_QOS_RECEIVER_H_
#define SESSION_TESTING_RECORDING_QOS_RECEIVER_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "session/qos_receiver.h"

namespace nuvela {
namespace testing {

struct QosRecord {
  int32_t cmd = 0;
  int32_t sub_cmd = 0;
  int32_t error_code = 0;
  std::optional<std::string> msg;
  int64_t start_time = 0;
  int64_t exec_time = 0;

  friend bool operator==(const QosRecord& a, const QosRecord& b) {
    return std::tie(a.cmd, a.sub_cmd, a.error_code, a.msg, a.start_time, a.exec_time) ==
           std::tie(b.cmd, b.sub_cmd, b.error_code, b.msg, b.start_time, b.exec_time);
  }
  friend std::ostream& operator<<(std::ostream& os, const QosRecord& r) {
    os << "(" << r.cmd << ", " << r.sub_cmd << ", " << r.error_code << ", ";
    if (r.msg) {
      os << '"' << *r.msg << '"';
    } else {
      os << "<absent>";
    }
    return os << ", " << r.start_time << ", " << r.exec_time << ")";
  }
};

class RecordingQosReceiver : public QosReceiver {
 public:
  void onQOS(int32_t cmd, int32_t sub_cmd, int32_t error_code,
             const std::optional<std::string>& msg, int64_t start_time,
             int64_t exec_time) override {
    absl::MutexLock lock(&mu_);
    records_.push_back(QosRecord{cmd, sub_cmd, error_code, msg, start_time, exec_time});
  }

  std::vector<QosRecord> records() const {
    absl::MutexLock lock(&mu_);
    return records_;
  }

  // Blocks until at least `count` events have been recorded.
  void WaitForCount(size_t count) const {
    auto enough = [this, count]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
      return records_.size() >= count;
    };
    absl::MutexLock lock(&mu_, absl::Condition(&enough));
  }

 private:
  mutable absl::Mutex mu_;
  std::vector<QosRecord> records_ ABSL_GUARDED_BY(mu_);
};

}  // namespace testing
}  // namespace nuvela

#endif  // SESSION_TESTING_RECORDING_QOS_RECEIVER_H_
