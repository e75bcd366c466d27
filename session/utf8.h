// File: session/utf8.h
#ifndef SESSION_UTF8_H_
#define SESSION_UTF8_H_

#include "absl/strings/string_view.h"

namespace nuvela {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), no
// code points above U+10FFFF and no truncated sequences. NUL bytes are valid characters.
bool IsValidUtf8(absl::string_view bytes);

}  // namespace nuvela

#endif  // SESSION_UTF8_H_
