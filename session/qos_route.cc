// Attaches the QoS reporter to graph-side code from the moment the library is loaded: events
// raised through mediapipe::ReportQos (calculators, renderers, resource reading) are queued on
// VQOS, which delivers them to the host's receiver.
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "mediapipe/util/qos_hook.h"
#include "session/vqos.h"

namespace nuvela {
namespace {

void QueueQos(int32_t cmd, int32_t sub_cmd, std::string msg, int64_t start_us, int64_t end_us) {
  try {
    VQOS::GetInstance()->AddQos(cmd, sub_cmd, std::move(msg), start_us, end_us);
  } catch (const std::system_error&) {
    // No worker thread could be started: the event is lost, the reporting thread goes on (the
    // next event tries again).
  }
}

// The hook keeps its storage in a constant-initialised global, so installing it from a static
// initialiser is safe whatever the order of initialisation.
[[maybe_unused]] const bool kRouteInstalled = [] {
  mediapipe::SetQosHook(&QueueQos);
  return true;
}();

}  // namespace
}  // namespace nuvela
