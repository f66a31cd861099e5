#!/usr/bin/env bash
# Builds Zorvan3D and runs it on the bundled demo job: in its window when a display is there,
# else in server mode, printing the address to open. Extra arguments go to the program (for
# example -port 9000, -lan or -server). The release build is profile-guided: it builds the
# program twice with a short training run between (see README); ZV_PGO=OFF ./run-demo.sh builds
# it once, without.
set -euo pipefail
cd "$(dirname "$0")"
scripts/zavislosti.sh build
cmake --preset release ${ZV_PGO:+-DZV_PGO=$ZV_PGO} >&2
cmake --build --preset release >&2
# The example CAD adapter goes into plugins/ beside the program: the viewer then lists it and,
# once it is switched on there, shows its simulated drawing changing, without any CAD program.
mkdir -p build/release/plugins
cp -f build/release/zv-cad-ukazka build/release/plugins/zv-cad-ukazka
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/zorvan3d -data build/release/demo/data "$@"
fi
exec build/release/zorvan3d -server -data build/release/demo/data "$@"
