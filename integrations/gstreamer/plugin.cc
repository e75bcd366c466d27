// The "nuvela" GStreamer plugin: registers the nuvelabeautify element.
#include <gst/gst.h>

#include "integrations/gstreamer/gstnuvelabeautify.h"
#include "session/log_sink.h"

#define PACKAGE "nuvela"

namespace {

GST_DEBUG_CATEGORY_STATIC(nuvela_library_debug);

gboolean PluginInit(GstPlugin* plugin) {
  // The library's log lines go to GStreamer's debug log (category "nuvela", level INFO), so that
  // GST_DEBUG decides whether they show, as for any element.
  GST_DEBUG_CATEGORY_INIT(nuvela_library_debug, "nuvela", 0, "Nuvela library log lines");
  nuvela::SetLogSink([](absl::string_view line) {
    GST_CAT_INFO(nuvela_library_debug, "%.*s", static_cast<int>(line.size()), line.data());
  });
  return gst_element_register(plugin, "nuvelabeautify", GST_RANK_NONE, GST_TYPE_NUVELA_BEAUTIFY);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nuvela, "Nuvela face beautification",
                  PluginInit, "0.1", "Proprietary", "nuvela", "https://nuvela.invalid")
