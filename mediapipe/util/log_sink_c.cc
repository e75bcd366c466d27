// nuvela_set_log_callback (session/nuvela_c.h): the C form of the log sink.
#include <string>

#include "mediapipe/util/log_sink.h"
#include "session/nuvela_c.h"

extern "C" void nuvela_set_log_callback(NuvelaLogCallback callback, void* user_data) {
  if (callback == nullptr) {
    mediapipe::SetLogSink(nullptr);
    return;
  }
  mediapipe::SetLogSink([callback, user_data](absl::string_view line) {
    const std::string text(line);  // NUL-terminated for C
    callback(user_data, text.c_str());
  });
}
