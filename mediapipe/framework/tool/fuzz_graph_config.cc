// Fuzzes graph config parsing and validation: the bytes are read as a binary
// config and, failing that, as a text config; a parsed config is validated
// (subgraph expansion, contracts, wiring) as CalculatorGraph::Initialize does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "google/protobuf/io/tokenizer.h"
#include "google/protobuf/stubs/logging.h"
#include "google/protobuf/text_format.h"
#include "mediapipe/framework/calculator_graph.h"

namespace {
// Parse errors are the expected outcome for most inputs; printing them would
// only slow the fuzzer down.
class SilentErrors : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);  // binary parse errors are logged, not returned
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mediapipe::CalculatorGraphConfig config;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  SilentErrors errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (!config.ParseFromString(bytes) && !parser.ParseFromString(bytes, &config)) return 0;
  mediapipe::CalculatorGraph graph;
  graph.Initialize(config).IgnoreError();
  return 0;
}
