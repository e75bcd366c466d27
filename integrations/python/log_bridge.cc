#include "integrations/python/log_bridge.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "session/log_sink.h"

namespace py = pybind11;

namespace nuvela::integrations {
namespace {

// The queue between the library's threads and the bridge's thread.
struct Bridge {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::string> lines;  // guarded by mu
  bool stopping = false;          // guarded by mu
  std::thread worker;
};

Bridge& TheBridge() {
  static Bridge* const bridge = new Bridge;  // never destroyed: the sink may run at exit
  return *bridge;
}

// Hands queued lines to `logging` until told to stop, then the rest.
void Deliver() {
  Bridge& bridge = TheBridge();
  std::unique_lock<std::mutex> lock(bridge.mu);
  while (true) {
    bridge.changed.wait(lock, [&bridge] { return bridge.stopping || !bridge.lines.empty(); });
    std::deque<std::string> lines;
    lines.swap(bridge.lines);
    const bool stopping = bridge.stopping;
    lock.unlock();
    if (!lines.empty()) {
      py::gil_scoped_acquire gil;
      try {
        py::object logger = py::module_::import("logging").attr("getLogger")("nuvela");
        for (const std::string& line : lines) logger.attr("debug")(line);
      } catch (const py::error_already_set&) {
        // Logging that fails (a handler raising) loses its lines, never the program.
      }
    }
    if (stopping) return;
    lock.lock();
  }
}

// At the interpreter's exit (GIL held): the last lines go out, later ones nowhere.
void Stop() {
  Bridge& bridge = TheBridge();
  {
    std::lock_guard<std::mutex> lock(bridge.mu);
    bridge.stopping = true;
  }
  bridge.changed.notify_all();
  SetLogSink([](absl::string_view) {});
  py::gil_scoped_release release;  // the worker takes the GIL for the last lines
  if (bridge.worker.joinable()) bridge.worker.join();
}

}  // namespace

void RouteLibraryLogToPython() {
  Bridge& bridge = TheBridge();
  SetLogSink([](absl::string_view line) {
    Bridge& bridge = TheBridge();
    {
      std::lock_guard<std::mutex> lock(bridge.mu);
      if (bridge.stopping) return;
      bridge.lines.emplace_back(line);
    }
    bridge.changed.notify_one();
  });
  bridge.worker = std::thread(Deliver);
  py::module_::import("atexit").attr("register")(py::cpp_function(Stop));
}

}  // namespace nuvela::integrations
