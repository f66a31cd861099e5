#!/usr/bin/env bash
# Builds Zorvan3D and runs it in server mode on the bundled demo job; prints the address to open.
# Extra arguments go to the program (for example -port 9000 or -lan).
set -euo pipefail
cd "$(dirname "$0")"
scripts/zavislosti.sh build
cmake --preset release >&2
cmake --build --preset release >&2
exec build/release/zorvan3d -server -data build/release/demo/data "$@"
