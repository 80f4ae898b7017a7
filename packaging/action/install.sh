#!/usr/bin/env bash
# The GitHub Action's install step: puts marbleton on the runner as a Debian package.
#
#   MARBLETON_PACKAGE    a marbleton .deb to install; when empty, one is built from the source
#                        tree around this script first
#   MARBLETON_BUILD_DIR  where to build (default: $RUNNER_TEMP/marbleton-build); a directory
#                        already configured by CMake is built and packaged as it is configured
#
# Ends with `marbleton --version` printed by the installed copy.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
package="${MARBLETON_PACKAGE:-}"

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

install_packages() {
  local missing=()
  for name in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$name")
    fi
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

if [ -z "$package" ]; then
  build_dir="${MARBLETON_BUILD_DIR:-${RUNNER_TEMP:-/tmp}/marbleton-build}"
  # What the program needs to build and to be packaged; no test tools.
  install_packages g++ cmake make pkg-config python3 dpkg-dev file \
    nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libexpected-dev libcurl4-openssl-dev
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
      -DMARBLETON_TESTS=OFF -DMARBLETON_BENCH=OFF
  fi
  cmake --build "$build_dir" -j"$(nproc)"
  (cd "$build_dir" && cpack -G DEB)
  package="$(ls -t "$build_dir"/marbleton_*.deb | head -n 1)"
fi

echo "Installing $package"
$sudo dpkg -i "$package"
marbleton --version
