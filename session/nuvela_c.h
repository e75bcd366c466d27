/* File: session/nuvela_c.h
 *
 * A plain C interface to a Nuvela session, for bindings from other languages.
 *
 *   nuvela_set_qos_callback(on_qos, user);            // optional, process-wide
 *   NuvelaSession* session = nuvela_create();         // loads the graph description
 *   nuvela_set_frame_callback(session, on_frame, user);
 *   nuvela_start(session);
 *   NuvelaSettings settings;
 *   nuvela_settings_init(&settings);
 *   settings.skin_smooth_enable = 1; settings.skin_smooth_level = 60;
 *   nuvela_set_settings(session, &settings);
 *   nuvela_submit_bgra(session, pixels, width, height, bytes_per_row, time_seconds);
 *   ...
 *   nuvela_destroy(session);
 *
 * Outcomes are reported as QoS events, as for the C++ session (session/nuvela.h). Threads: the
 * session functions are called from one thread at a time; the frame callback runs on a graph
 * thread and the QoS callback on the QoS worker or the reporting thread.
 */
#ifndef SESSION_NUVELA_C_H_
#define SESSION_NUVELA_C_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NuvelaSession NuvelaSession;

/* The effect settings; see session/nuvela_config.h for their meaning. Switches are 0 or 1. */
typedef struct NuvelaSettings {
  int32_t lip_enable;
  int32_t vline_enable;
  int32_t skin_smooth_enable;
  int32_t color_filter_enable;
  int32_t vline_level;
  int32_t skin_smooth_level;
  int32_t skin_smooth_bright;
  int32_t color_exposure;
  int32_t color_highlights;
  int32_t color_shadows;
  int32_t color_contrast;
  int32_t color_brightness;
  int32_t color_saturation;
  int32_t color_vibrance;
  int32_t color_sharpness;
  int32_t color_vignette;
  int32_t color_avg_lum;
  int32_t lip_level;
} NuvelaSettings;

/* A processed frame: 32-bit BGRA, rows top to bottom, `bytes_per_row` apart. The pixels are
 * lent for the call only. */
typedef void (*NuvelaFrameCallback)(void* user_data, const uint8_t* bgra, int32_t width,
                                    int32_t height, int32_t bytes_per_row);

/* One QoS event; `msg` is NUL-terminated, or NULL when its bytes are not valid UTF-8. Times in
 * milliseconds. */
typedef void (*NuvelaQosCallback)(void* user_data, int32_t cmd, int32_t sub_cmd,
                                  int32_t error_code, const char* msg, int64_t start_time,
                                  int64_t exec_time);

/* A new session with its graph loaded but not started; NULL when it cannot be built. */
NuvelaSession* nuvela_create(void);
/* Stops the graph and frees the session; no frame callback runs afterwards. NULL is ignored.
 * Must not be called from the frame callback. */
void nuvela_destroy(NuvelaSession* session);
/* Starts the graph; the outcome is reported as QoS events. */
void nuvela_start(NuvelaSession* session);

/* All switches off, all levels 0. */
void nuvela_settings_init(NuvelaSettings* settings);
/* Encodes and applies `settings` from the next frame on; NULL removes the settings (frames are
 * then dropped and reported as missing configuration). */
void nuvela_set_settings(NuvelaSession* session, const NuvelaSettings* settings);

/* Sets the function that receives the session's processed frames (NULL: none). */
void nuvela_set_frame_callback(NuvelaSession* session, NuvelaFrameCallback callback,
                               void* user_data);

/* Submits one BGRA frame taken at `time_seconds`. The pixels are read before the call returns.
 * Returns 0 when the frame was handed to the session, -1 for a NULL session or pixels, a
 * non-positive size, or rows shorter than width * 4 bytes. */
int nuvela_submit_bgra(NuvelaSession* session, const uint8_t* bgra, int32_t width,
                       int32_t height, int32_t bytes_per_row, double time_seconds);

/* Process-wide: the function that receives every QoS event (NULL: none). */
void nuvela_set_qos_callback(NuvelaQosCallback callback, void* user_data);
/* Process-wide: the directory searched for resources missing from the library's own; set it
 * before nuvela_start. NULL is treated as "". */
void nuvela_set_external_resource_path(const char* path);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* SESSION_NUVELA_C_H_ */
