#ifndef MEDIAPIPE_FRAMEWORK_PORT_SOURCE_LOCATION_H_
#define MEDIAPIPE_FRAMEWORK_PORT_SOURCE_LOCATION_H_

namespace mediapipe {

// A file and line of source code, captured at the call site by MEDIAPIPE_LOC.
class source_location {
 public:
  constexpr source_location(int line, const char* file_name) : line_(line), file_name_(file_name) {}
  constexpr int line() const { return line_; }
  constexpr const char* file_name() const { return file_name_; }

 private:
  int line_;
  const char* file_name_;
};

}  // namespace mediapipe

#define MEDIAPIPE_LOC ::mediapipe::source_location(__LINE__, __FILE__)

#endif  // MEDIAPIPE_FRAMEWORK_PORT_SOURCE_LOCATION_H_
