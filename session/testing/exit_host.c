/* A host that keeps its session in a global and returns from main while the session runs, with
 * frames in flight, as scripts and hosts that quit without tidying up do. Exit status 0 when the
 * process ends cleanly; 2 when the session could not be made or started (nothing was tested). */
#include <stdint.h>

#include "session/nuvela_c.h"

enum { kWidth = 640, kHeight = 480, kFrames = 3 };

static NuvelaSession* session;
static int started;
static uint8_t pixels[kWidth * kHeight * 4];

static void OnQos(void* user_data, int32_t cmd, int32_t sub_cmd, int32_t error_code,
                  const char* msg, int64_t start_time, int64_t exec_time) {
  /* Delivered on this thread before nuvela_start returns. */
  if (cmd == 0 && error_code == -105) started = 1;
}

int main(void) {
  nuvela_set_qos_callback(OnQos, 0);
  session = nuvela_create();
  if (session == 0) return 2;
  nuvela_start(session);
  if (!started) return 2;
  NuvelaSettings settings;
  nuvela_settings_init(&settings);
  settings.skin_smooth_enable = 1;
  settings.skin_smooth_level = 60;
  settings.lip_enable = 1;
  settings.lip_level = 50;
  nuvela_set_settings(session, &settings);
  for (int i = 0; i < kWidth * kHeight * 4; ++i) pixels[i] = (uint8_t)(i * 7 + i / 2048);
  for (int frame = 0; frame < kFrames; ++frame) {
    nuvela_submit_bgra(session, pixels, kWidth, kHeight, kWidth * 4, frame / 30.0);
  }
  return 0;
}
