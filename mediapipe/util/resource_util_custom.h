// File: mediapipe/util/resource_util_custom.h
//
// Lets an embedder serve resource reads itself (from an archive, from memory, ...).
#ifndef MEDIAPIPE_UTIL_RESOURCE_UTIL_CUSTOM_H_
#define MEDIAPIPE_UTIL_RESOURCE_UTIL_CUSTOM_H_

#include <functional>
#include <string>

#include "absl/status/status.h"

namespace mediapipe {

// Reads the resource named by the first argument into the second.
typedef std::function<absl::Status(const std::string&, std::string*)> ResourceProviderFn;

// True while a custom provider is installed.
bool HasCustomGlobalResourceProvider();

// Makes GetResourceContents hand every read to `fn` (unresolved path in, contents out) and
// report nothing; a null `fn` restores the default reader. Thread-safe; a read in progress
// finishes with the provider it started with.
void SetCustomGlobalResourceProvider(ResourceProviderFn fn);

}  // namespace mediapipe

#endif  // MEDIAPIPE_UTIL_RESOURCE_UTIL_CUSTOM_H_
