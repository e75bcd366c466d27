#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix, builds the example hosts against that
# installed tree alone (copied away from the sources, no NUVELA_RESOURCE_DIR) and runs them and
# the installed `nuvela` command on the sample portrait the install ships.
set -euo pipefail
build="$1"
examples="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
unset NUVELA_RESOURCE_DIR

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
cp -r "$examples/cpp" "$examples/c" "$tmp/"
prefix="$tmp/prefix"
photo="$prefix/share/nuvela/astronaut.png"
test -f "$prefix/lib/libnuvela.so"
test -f "$photo"

cmake -S "$tmp/cpp" -B "$tmp/cpp-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/cpp-build" >/dev/null
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" cc -std=c11 -Wall -Werror -o "$tmp/c-host" "$tmp/c/host.c" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs nuvela libpng) -lpthread

test -f "$prefix/share/nuvela/face_effect_gpu.binarypb"

# The public headers compile as <nuvela/session/...> with the prefix's include/ alone.
printf '#include <nuvela/session/nuvela.h>\n#include <nuvela/session/nuvela_c.h>\n#include <nuvela/session/log_sink.h>\nint main() { return 0; }\n' \
  >"$tmp/angle.cc"
c++ -std=c++17 -fsyntax-only -I"$prefix/include" \
  $(pkg-config --cflags absl_status absl_statusor absl_synchronization) "$tmp/angle.cc"

# The command, found on the PATH, runs from anywhere on the installed resources.
(cd "$tmp" && PATH="$prefix/bin:$PATH" nuvela --help >"$tmp/help")
grep -q "usage: nuvela COMMAND" "$tmp/help"
if ! (cd "$tmp" && PATH="$prefix/bin:$PATH" nuvela beautify "$photo" -o "$tmp/out.png" >"$tmp/log" 2>&1); then
  cat "$tmp/log"
  echo "install_test: the installed nuvela command failed" >&2
  exit 1
fi
test -s "$tmp/out.png"
rm "$tmp/out.png"
for host in "$tmp/cpp-build/nuvela_example_cpp" "$tmp/c-host"; do
  if ! "$host" "$photo" "$tmp/out.png" >"$tmp/log" 2>&1; then
    cat "$tmp/log"
    echo "install_test: $(basename "$host") failed" >&2
    exit 1
  fi
  test -s "$tmp/out.png"
  rm "$tmp/out.png"
done
echo "install_test: the command and both example hosts, built against $prefix, beautified the portrait"
