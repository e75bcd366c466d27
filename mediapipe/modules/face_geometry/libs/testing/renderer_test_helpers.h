// File: testing/renderer_test_helpers.h
//
// Helpers shared by the renderer tests: effect records from parameter blobs, and the QoS events
// the renderers report.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDERER_TEST_HELPERS_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDERER_TEST_HELPERS_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "mediapipe/modules/face_geometry/effect_params.h"

namespace mediapipe::face_geometry::testing {

// The converted record of a blob with `flags` and the given (offset, user level) bytes, the
// others zero.
VKEffect EffectFromBlob(uint8_t flags, std::initializer_list<std::pair<int, int>> levels);

// The renderer events (cmd 30706) reported while `body` runs, as (sub_cmd, msg).
std::vector<std::pair<int32_t, std::string>> RendererEvents(absl::FunctionRef<void()> body);

}  // namespace mediapipe::face_geometry::testing

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_TESTING_RENDERER_TEST_HELPERS_H_
