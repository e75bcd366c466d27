// File: integrations/python/log_bridge.h
//
// The library's log lines in Python's `logging`: each goes to the logger "nuvela" at level DEBUG,
// so that nothing shows unless the program asks for it, as with any library:
//
//   logging.basicConfig(level=logging.DEBUG)   # or logging.getLogger("nuvela").setLevel(...)
//
// Lines come from any thread, graph threads included, some while a Python thread holds the GIL
// and waits for the library; so they are queued and handed to `logging` by a thread of the
// bridge's own, which takes the GIL for them. It stops (after the last queued line) when the
// interpreter exits; lines after that are dropped.
#ifndef INTEGRATIONS_PYTHON_LOG_BRIDGE_H_
#define INTEGRATIONS_PYTHON_LOG_BRIDGE_H_

#include <pybind11/pybind11.h>

namespace nuvela::integrations {

// Routes the library's log sink to `logging` for the rest of the process. Call once, with the
// GIL held, from the module's initialisation.
void RouteLibraryLogToPython();

}  // namespace nuvela::integrations

#endif  // INTEGRATIONS_PYTHON_LOG_BRIDGE_H_
