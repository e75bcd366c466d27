// The Python module `nuvela`: face beautification of NumPy frames.
//
//   import nuvela
//   s = nuvela.Session(smooth=60, whiten=40)   # any setting of `nuvela beautify`, by keyword
//   g = nuvela.Session(max_faces=10, full_range=True)  # every face of group photos (default:
//                                               # one face close to the camera)
//   out = s.process(frame)                      # HxWx3 (BGR) or HxWx4 (BGRA) uint8, same shape
//   points, box = s.landmarks(frame)            # 478x3 float32 and (left, top, right, bottom)
//
// Settings are attributes (s.smooth = 80; "avg-lum" is s.avg_lum). Errors raise ValueError (bad
// arguments) or RuntimeError, with the library's message. A graph that fails mid-run raises
// RuntimeError once, for the frame it failed; the next process() starts it again. process and landmarks release the
// GIL while the frame is in the library, so other Python threads run meanwhile; calls on one
// session are served one at a time. The library's log lines go to `logging` (log_bridge.h).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "integrations/common/frame_session.h"
#include "integrations/python/log_bridge.h"
#include "tools/beautify_options.h"
#include "tools/effect_flags.h"
#include "tools/landmark_tracker.h"

namespace py = pybind11;

namespace nuvela::integrations {
namespace {

using Frame = py::array;
using Box = std::tuple<float, float, float, float>;

// Converts a failed status into a Python exception: kInvalidArgument becomes ValueError, and every
// other code becomes a std::runtime_error, which pybind11 raises as RuntimeError. The message is
// copied out first so that the exception owns its text.
[[noreturn]] void Raise(const absl::Status& status) {
  const std::string message(status.message());
  if (status.code() == absl::StatusCode::kInvalidArgument) throw py::value_error(message);
  throw std::runtime_error(message);
}

// The attribute and keyword name of a setting: "avg-lum" is avg_lum.
std::string PythonName(const tools::EffectSetting& setting) {
  return absl::StrReplaceAll(setting.name, {{"-", "_"}});
}

// Searches the settings list linearly by Python name. An unknown keyword or attribute raises
// TypeError, as Python does for an unexpected keyword argument.
const tools::EffectSetting& SettingNamed(const std::string& name) {
  for (const tools::EffectSetting& setting : tools::EffectSettings()) {
    if (PythonName(setting) == name) return setting;
  }
  throw py::type_error(absl::StrCat("nuvela.Session has no setting '", name, "'"));
}

// Python's bool is a subclass of int, so the isinstance test alone would accept True. The second
// test rejects it, and floats and strings fail the first test, so s.smooth = True or 60.0 raises
// TypeError.
int CheckedValue(const tools::EffectSetting& setting, const py::handle& value) {
  if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
    throw py::type_error(absl::StrCat(PythonName(setting), " takes a whole number"));
  }
  // The value is read as long long and checked against the range before it is narrowed. A value
  // like 10**10 therefore raises ValueError instead of wrapping, and the static_cast below always
  // fits.
  const long long number = value.cast<long long>();
  if (number < setting.min_value || number > setting.max_value) {
    throw py::value_error(absl::StrCat(PythonName(setting), " takes a whole number from ",
                                       setting.min_value, " to ", setting.max_value, ", not ",
                                       number));
  }
  return static_cast<int>(number);
}

// `frame` as a BGRA PixelBuffer of its own; any strides are accepted. Needs the GIL.
mediapipe::PixelBuffer ToBgra(const Frame& frame) {
  // The dtype check comes first because every read below takes single bytes.
  if (!frame.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::value_error(
        absl::StrCat("frames are uint8 arrays, not ", std::string(py::str(frame.dtype()))));
  }
  // A 2-D (grey) array and 3-D arrays with 1, 2 or 5 channels all fail here.
  if (frame.ndim() != 3 || (frame.shape(2) != 3 && frame.shape(2) != 4)) {
    throw py::value_error("frames are HxWx3 (BGR) or HxWx4 (BGRA) arrays");
  }
  const py::ssize_t height = frame.shape(0), width = frame.shape(1), channels = frame.shape(2);
  if (height == 0 || width == 0) throw py::value_error("the frame is empty");
  // Capping each side at 16384 keeps the casts to int exact.
  if (height > 16384 || width > 16384)
    throw py::value_error("frames are at most 16384 pixels a side");
  absl::StatusOr<mediapipe::PixelBuffer> bgra = mediapipe::PixelBuffer::Create(
      static_cast<int>(width), static_cast<int>(height), mediapipe::kPixelFormat32BGRA);
  if (!bgra.ok()) Raise(bgra.status());
  // Strides are in bytes, so each pixel is found by byte offset. For a C-contiguous 2x3x3 frame
  // the strides are (9, 3, 1), and pixel (1, 2) starts at 9 + 6 = 15. Views such as frame[:, ::-1]
  // work as well, because a signed stride may be negative.
  const auto* base = static_cast<const uint8_t*>(frame.data());
  for (py::ssize_t y = 0; y < height; ++y) {
    // Output rows are stepped by bytes_per_row rather than width*4, since a PixelBuffer row may be
    // longer than its pixels.
    uint8_t* out = bgra->data() + y * bgra->bytes_per_row();
    for (py::ssize_t x = 0; x < width; ++x, out += 4) {
      const uint8_t* in = base + y * frame.strides(0) + x * frame.strides(1);
      for (py::ssize_t c = 0; c < channels; ++c) out[c] = in[c * frame.strides(2)];
      // Channels are copied in their existing order, so BGR stays BGR. A 3-channel frame gets
      // opaque alpha.
      if (channels == 3) out[3] = 255;
    }
  }
  return *std::move(bgra);
}

// `bgra` in the layout of a frame of `channels` channels.
py::array_t<uint8_t> FromBgra(const mediapipe::PixelBuffer& bgra, py::ssize_t channels) {
  // The new array is C-contiguous HxWxchannels, so a single running pointer fills it in order.
  py::array_t<uint8_t> out(
      {static_cast<py::ssize_t>(bgra.height()), static_cast<py::ssize_t>(bgra.width()), channels});
  uint8_t* data = out.mutable_data();
  for (int y = 0; y < bgra.height(); ++y) {
    const uint8_t* in = bgra.data() + static_cast<size_t>(y) * bgra.bytes_per_row();
    for (int x = 0; x < bgra.width(); ++x, in += 4) {
      // Only the first `channels` bytes of each BGRA pixel are kept. For a 3-channel frame this
      // drops alpha and gives back the caller's layout.
      for (py::ssize_t c = 0; c < channels; ++c) *data++ = in[c];
    }
  }
  return out;
}

// Wraps a FrameSession for process() and the settings. A LandmarkTracker is made separately on the
// first landmarks() call.
class Session {
 public:
  // Every keyword is checked before the graph is built, so a bad argument fails without that cost.
  // max_faces and full_range are read only here. Every other keyword must name a setting.
  explicit Session(const py::kwargs& settings) {
    std::vector<std::pair<const tools::EffectSetting*, int>> values;
    int max_faces = 1;
    bool full_range = false;
    for (const auto& [name, value] : settings) {
      const std::string key = py::str(name);
      if (key == "max_faces") {
        max_faces = value.cast<int>();
        if (max_faces < 1 || max_faces > tools::kMaxFacesLimit) {
          throw py::value_error(absl::StrCat("max_faces must be from 1 to ", tools::kMaxFacesLimit,
                                             ", not ", max_faces));
        }
        continue;
      }
      if (key == "full_range") {
        full_range = value.cast<bool>();
        continue;
      }
      const tools::EffectSetting& setting = SettingNamed(key);
      values.emplace_back(&setting, CheckedValue(setting, value));
    }
    absl::StatusOr<std::unique_ptr<FrameSession>> session;
    {
      // The GIL is released while the graph is built, so other Python threads run meanwhile,
      // including the log bridge's thread that delivers the lines logged during creation.
      py::gil_scoped_release release;
      session = FrameSession::Create(max_faces, full_range);
    }
    if (!session.ok()) Raise(session.status());
    session_ = *std::move(session);
    // Settings are applied only after the session exists, in the order the keywords were given.
    // Settings not given keep the session's own values.
    for (const auto& [setting, value] : values) session_->SetValue(*setting, value);
  }

  py::array_t<uint8_t> Process(const Frame& frame, std::optional<double> seconds) {
    // The frame is copied into a buffer of its own while the GIL is held. Once the GIL is
    // released, the library never reads Python memory.
    const mediapipe::PixelBuffer bgra = ToBgra(frame);
    // Without a time, the seconds since construction are used. For example, a call 2.5 s after
    // Session() passes 2.5.
    const double time = seconds.value_or(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    absl::StatusOr<mediapipe::PixelBuffer> result;
    {
      py::gil_scoped_release release;
      result = session_->Process(bgra, time);
    }
    if (!result.ok()) Raise(result.status());
    // The result is converted back to the input's channel count, so a 3-channel frame in gives a
    // 3-channel array out.
    return FromBgra(*result, frame.shape(2));
  }

  py::tuple Landmarks(const Frame& frame) {
    const mediapipe::PixelBuffer bgra = ToBgra(frame);
    absl::StatusOr<tools::TrackedFace> face;
    {
      py::gil_scoped_release release;
      // The lock is taken only after the GIL is released, so a thread waiting for another's
      // landmarks() call does not stop other Python threads. Under the lock, two first calls
      // create only one tracker.
      std::lock_guard<std::mutex> lock(tracker_mutex_);
      if (tracker_ == nullptr) {
        absl::StatusOr<std::unique_ptr<tools::LandmarkTracker>> tracker =
            tools::LandmarkTracker::Create();
        // A failed creation leaves tracker_ null and is raised for this call. The next call tries
        // to create the tracker again.
        if (!tracker.ok()) {
          face = tracker.status();
        } else {
          tracker_ = *std::move(tracker);
        }
      }
      if (tracker_ != nullptr) face = tracker_->Track(bgra);
    }
    if (!face.ok()) Raise(face.status());
    // No face gives (None, None) rather than an exception.
    if (!face->landmarks.has_value()) return py::make_tuple(py::none(), py::none());
    // One row per landmark with x, y and z columns, filled row by row.
    py::array_t<float> points(
        {static_cast<py::ssize_t>(face->landmarks->landmark_size()), py::ssize_t{3}});
    float* out = points.mutable_data();
    for (const mediapipe::NormalizedLandmark& landmark : face->landmarks->landmark()) {
      *out++ = landmark.x();
      *out++ = landmark.y();
      *out++ = landmark.z();
    }
    py::object box = py::none();
    // The box is optional on its own, so a face may come back with points and None for its box.
    // The corners are returned as (left, top, right, bottom).
    if (face->geometry.has_value()) {
      const auto& g = *face->geometry;
      box = py::cast(Box{g.top_left_x(), g.top_left_y(), g.bottom_right_x(), g.bottom_right_y()});
    }
    return py::make_tuple(points, box);
  }

  int Get(const tools::EffectSetting& setting) const { return session_->value(setting); }
  void Set(const tools::EffectSetting& setting, const py::object& value) {
    // Attribute assignment goes through the same type and range checks as the constructor's
    // keywords.
    session_->SetValue(setting, CheckedValue(setting, value));
  }
  bool face_found() const { return session_->face_found(); }

 private:
  std::unique_ptr<FrameSession> session_;
  // Initialised when the Session is made, giving process() its default time origin.
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex tracker_mutex_;
  std::unique_ptr<tools::LandmarkTracker> tracker_;  // made on first use
};

}  // namespace
}  // namespace nuvela::integrations

PYBIND11_MODULE(nuvela, m) {
  using nuvela::integrations::Session;
  m.doc() =
      "Nuvela face beautification of NumPy frames (BGR or BGRA, uint8). The library's log "
      "lines go to the logging module's logger \"nuvela\" at level DEBUG.";
  // The log is routed once, at import, with the GIL held as log_bridge.h requires, before any
  // Session can log.
  nuvela::integrations::RouteLibraryLogToPython();
  auto session =
      py::class_<Session>(m, "Session",
                          "A beautification session: Session(smooth=60, whiten=40, ...) takes "
                          "any setting of `nuvela beautify` by keyword, and max_faces (1) and "
                          "full_range (False) for the faces it tracks.")
          .def(py::init<const py::kwargs&>())
          .def("process", &Session::Process, py::arg("frame"), py::arg("time") = py::none(),
               "Beautifies an HxWx3 (BGR) or HxWx4 (BGRA) uint8 frame; returns a new array of "
               "the same shape. `time` is the frame's time in seconds (default: the time since "
               "the session began).")
          .def("landmarks", &Session::Landmarks, py::arg("frame"),
               "Tracks the face of a frame: (points, box), points the 478x3 float32 landmarks "
               "in fractions of the frame, box (left, top, right, bottom); (None, None) when "
               "there is no face.")
          .def_property_readonly("face_found", &Session::face_found,
                                 "Whether the latest processed frame had a face.");
  // Each setting becomes a read-write property under its Python name. Its docstring is the help
  // text plus the range and default, for example "... (0 to 100, default 50)".
  for (const nuvela::tools::EffectSetting& setting : nuvela::tools::EffectSettings()) {
    const std::string name = nuvela::integrations::PythonName(setting);
    session.def_property(
        name.c_str(), [&setting](const Session& s) { return s.Get(setting); },
        [&setting](Session& s, const py::object& value) { s.Set(setting, value); },
        absl::StrCat(setting.help, " (", setting.min_value, " to ", setting.max_value, ", default ",
                     setting.default_value, ")")
            .c_str());
  }
}
