/*
 * Demangles the type_info name behind a TypeId through the C++ ABI, returning the raw mangled name
 * when demangling fails.
 */
#include "mediapipe/framework/type_id.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace mediapipe {

std::string TypeId::name() const {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(tag_->info->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : tag_->info->name();
}

}  // namespace mediapipe
