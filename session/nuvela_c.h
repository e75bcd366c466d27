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
 * Outcomes are reported as QoS events, as for the C++ session (session/nuvela.h), and
 * nuvela_submit_bgra returns what became of each frame (NUVELA_* codes below).
 *
 * Threads: nuvela_create, nuvela_start and nuvela_destroy are called from one thread at a time;
 * nuvela_submit_bgra may be called from several threads at once (submissions are served one at a
 * time; a frame whose time is not after the one served before it is refused with
 * NUVELA_ERROR_TIME_NOT_INCREASING, and the session goes on); nuvela_set_settings and the
 * callback setters may be called from any thread, also while frames are submitted (each frame
 * uses one consistent set of settings).
 * The frame callback runs on a graph thread, the QoS callback on the QoS worker or on the
 * thread that reports (several at once are possible).
 *
 * Removing or replacing a callback: once nuvela_set_frame_callback (or
 * nuvela_set_timed_frame_callback, or nuvela_set_qos_callback) returns, the callback it replaced
 * is not running on any other thread and will not be called again, so its user_data may be
 * freed. Called from inside that callback, the setter does not wait for the call it is in, nor
 * for calls on other threads that are themselves in a setter (it cannot deadlock); those calls
 * return normally afterwards.
 *
 * Destroying from a callback: nuvela_destroy may be called from the QoS callback (the session's
 * own events come after the call that raised them is done with the session) and from the frame
 * callback. From the frame callback it returns at once: the session is cut off (no frame callback
 * follows the one in progress) and its graph stops on a thread of its own.
 *
 * Process exit: a host may return from main (or call exit) with sessions alive: their graphs
 * are stopped before the process's GL state is torn down. Destroy sessions before exit all the
 * same where you can: a graph stopped at exit delivers nothing more.
 */
#ifndef SESSION_NUVELA_C_H_
#define SESSION_NUVELA_C_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NuvelaSession NuvelaSession;

/* Results of nuvela_submit_bgra. Every code but NUVELA_OK means the frame gives no result. */
enum {
  NUVELA_OK = 0,                         /* in the graph: its result follows */
  NUVELA_ERROR_INVALID_ARGUMENT = -1,    /* NULL session or pixels, non-positive size, short rows */
  NUVELA_DROPPED_BUSY = -2,              /* the previous frame was still in the graph: dropped */
  NUVELA_ERROR_NO_SETTINGS = -3,         /* no settings set (nuvela_set_settings) */
  NUVELA_ERROR_INVALID_TIME = -4,        /* time not finite, or too large for the graph's clock */
  NUVELA_ERROR_TIME_NOT_INCREASING = -5, /* time not after the previous frame's: after a camera
                                            clock restart, destroy the session and create one */
  NUVELA_ERROR_SUBMISSION_FAILED = -6,   /* the graph refused the frame: not started, start
                                            failed, or a frame too large for the GPU */
  NUVELA_ERROR_SETTINGS_REFUSED = -7,    /* the graph refused the frame's settings */
  NUVELA_ERROR_GRAPH_FAILED = -8         /* the graph's run failed (a node's error, reported as the
                                            QoS event (30707, 1002, -64, its text)): call
                                            nuvela_start to begin a fresh run */
};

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

/* The same with the time of the input frame the result belongs to, in microseconds (the
 * submitted time_seconds times 10^6, truncated toward zero). */
typedef void (*NuvelaTimedFrameCallback)(void* user_data, const uint8_t* bgra, int32_t width,
                                         int32_t height, int32_t bytes_per_row,
                                         int64_t frame_time_us);

/* One QoS event; `msg` is NUL-terminated, or NULL when its bytes are not valid UTF-8. Times in
 * milliseconds. */
typedef void (*NuvelaQosCallback)(void* user_data, int32_t cmd, int32_t sub_cmd, int32_t error_code,
                                  const char* msg, int64_t start_time, int64_t exec_time);

/* A new session with its graph loaded but not started; NULL when it cannot be built. */
NuvelaSession* nuvela_create(void);
/* Stops the graph and frees the session; no frame callback runs afterwards. NULL is ignored.
 * From the frame callback it returns at once and the graph stops in the background (see
 * "Destroying from a callback"). */
void nuvela_destroy(NuvelaSession* session);
/* Starts the graph; the outcome is reported as QoS events. On a running graph it does nothing
 * (event (0, 0, -106)); after a failed run (NUVELA_ERROR_GRAPH_FAILED) it begins a fresh one. */
void nuvela_start(NuvelaSession* session);

/* How many faces the session tracks and beautifies (at least 1) and, when
 * full_range_detection is not 0, whether new faces are found with the full-range detector
 * (faces far from the camera, as in group photos). Without this call: one face, the short-range
 * detector. Call it before nuvela_start. */
void nuvela_set_face_tracking(NuvelaSession* session, int32_t max_faces, int full_range_detection);

/* All switches off, all levels 0. */
void nuvela_settings_init(NuvelaSettings* settings);
/* Encodes and applies `settings` from the next frame on; NULL removes the settings (frames are
 * then dropped and reported as missing configuration). */
void nuvela_set_settings(NuvelaSession* session, const NuvelaSettings* settings);

/* Sets the function that receives the session's processed frames (NULL: none), replacing any
 * frame callback set before. See "Removing or replacing a callback" above. */
void nuvela_set_frame_callback(NuvelaSession* session, NuvelaFrameCallback callback,
                               void* user_data);
/* The same for a callback that also gets each result's frame time. */
void nuvela_set_timed_frame_callback(NuvelaSession* session, NuvelaTimedFrameCallback callback,
                                     void* user_data);

/* Submits one BGRA frame taken at `time_seconds`. The pixels are read before the call returns.
 * Returns NUVELA_OK when the frame entered the graph (its result follows), else one of the
 * NUVELA_* codes above; refusals are also reported as QoS events (the first frame's in the
 * first-frame report, later ones as (30707, 1001, cause), at most once per cause per second). */
int nuvela_submit_bgra(NuvelaSession* session, const uint8_t* bgra, int32_t width, int32_t height,
                       int32_t bytes_per_row, double time_seconds);

/* Process-wide: the function that receives every QoS event (NULL: none). See "Removing or
 * replacing a callback" above. */
void nuvela_set_qos_callback(NuvelaQosCallback callback, void* user_data);

/* The library's log lines ("Nuvela: ...", the settings object's and the resource lookups'),
 * process-wide: each goes to `callback` (without a trailing newline; on any thread, several at
 * once possible) instead of stderr. A callback that does nothing silences them; NULL restores
 * stderr. The C++ form is nuvela::SetLogSink (session/log_sink.h). */
typedef void (*NuvelaLogCallback)(void* user_data, const char* line);
void nuvela_set_log_callback(NuvelaLogCallback callback, void* user_data);
/* Process-wide: the directory searched for resources missing from the library's own; set it
 * before nuvela_start. NULL is treated as "". */
void nuvela_set_external_resource_path(const char* path);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SESSION_NUVELA_C_H_ */
