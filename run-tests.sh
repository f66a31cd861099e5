#!/usr/bin/env bash
# Builds Zorvan3D with its tests and runs the whole suite (debug build).
# With --asan the same suite runs under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
preset=debug
[ "${1:-}" = "--asan" ] && preset=asan
scripts/zavislosti.sh test
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
