#!/usr/bin/env bash
# Set-up, build and run for a fresh Debian machine.
#   scripts/gravelrun.sh play [game options]   install, build, make the starter data, start the game
#   scripts/gravelrun.sh test                  install, build, make the starter data, run every test
#                                              (each fuzz target for a fixed FUZZ_RUNS executions from a
#                                              fixed seed first; then under CTest, then as one shuffled
#                                              process in a fixed order)
set -euo pipefail
cd "$(dirname "$0")/.."

# What the game needs to build, make its starter data and run (the build
# configures the tests too, so GoogleTest is among them).
packages=(
  build-essential cmake pkg-config
  libode-dev libpng-dev zlib1g-dev libsdl2-dev libgl-dev
  googletest libgtest-dev
  libfreetype-dev fonts-dejavu-core fonts-dejavu-extra libcairo2-dev
  libgl1-mesa-dri libegl1 libegl-mesa0
)
# What only the tests use: the X server and the video-mode tests' window
# manager (small, and up in a moment under Xvfb), the oracles, the fuzzers'
# clang, and for the install tests the desktop entry's checker and what
# cpack needs to make a Debian package with its dependencies found from the
# libraries.
test_packages=(
  xvfb xauth xdotool x11-utils evilwm netpbm imagemagick pngcheck sox openssl python3 gzip povray
  clang libclang-rt-14-dev
  desktop-file-utils dpkg-dev file
)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Jobs for the builds, the fuzz targets' build and CTest: every core,
# unless CMAKE_BUILD_PARALLEL_LEVEL says fewer.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# build [TARGET]: the whole project, or one target and what it needs.
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${GRAVELRUN_CMAKE_ARGS:-}
  cmake --build build -j"$jobs" ${1:+--target "$1"}
}

case "${1:-play}" in
  play)
    shift || true
    install_missing "${packages[@]}"
    # The game and its starter data only: the tests and benchmarks are
    # the test command's.
    build gravelrun
    exec build/game/gravelrun "$@"
    ;;
  test)
    install_missing "${packages[@]}" "${test_packages[@]}"
    build
    # A fixed count from a fixed seed, so every run of a commit gives the
    # same verdict; open-ended fuzzing is scripts/fuzz.sh SECONDS.
    FUZZ_BUILD_JOBS="${FUZZ_BUILD_JOBS:-$jobs}" scripts/fuzz.sh --runs "${FUZZ_RUNS:-10000}"
    (cd build && ctest --output-on-failure -j"$jobs")
    # The whole suite once more as one process in a shuffled order (one
    # fixed order, so every run gives the same verdict): a test
    # that leaves globals or folders behind fails another here.
    exec scripts/test_env.sh build/gravelrun_tests --gtest_shuffle --gtest_random_seed=3401
    ;;
  *)
    echo "usage: $0 play [options] | test" >&2
    exit 2
    ;;
esac
