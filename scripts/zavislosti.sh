#!/usr/bin/env bash
# Makes sure the Debian packages a task needs are installed.
#   scripts/zavislosti.sh build|test|bench|fuzz
# As root the missing ones are installed with apt-get; otherwise the exact apt-get line is printed
# and the script fails. When everything is there it only asks dpkg, which takes a moment.
set -euo pipefail

build=(g++ cmake ninja-build pkg-config
  libsqlite3-dev            # container catalogs and sidecars
  libzstd-dev libxxhash-dev # payload compression and checksums
  libsodium-dev             # Ed25519, SHA-256, Base64, random bytes
  libboost1.81-dev libboost-url1.81-dev  # HTTP server and client, URL parsing
  libcurl4-openssl-dev      # HTTPS downloads of releases
  libre2-dev nlohmann-json3-dev libfmt-dev
  libwebkit2gtk-4.1-dev     # the desktop window (GTK 3 + WebKitGTK) and the error box
  libsimdjson-dev           # sidecar write batches read without a JSON tree (On-Demand)
  libgoogle-perftools-dev   # tcmalloc: small allocations freed on another server worker
  python3)                  # generates the demo job's point cloud
test=(libgtest-dev libgmock-dev
  sqlite3                   # inspecting sidecars in tests
  gdal-bin python3-gdal     # GeoPackage checks of written sidecars
  chromium                  # the browser checks of the demo viewer and the welcome page
  openssl                   # the HTTPS release source of the tests (certificate, s_server)
  xvfb                      # the virtual display of the window tests
  dpkg-dev                  # cpack's dependency list of the Debian package (dpkg-shlibdeps)
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin)  # desktop entry and MIME checks
bench=(libbenchmark-dev wrk nginx zstd xxhash time curl bc
  linux-perf strace          # processor time and system calls per request (viewer_porovnanie.sh)
  libnginx-mod-nchan)        # nginx's pub/sub module: the reference of the CAD event fan-out
# clang 16: clang 14 cannot compile libstdc++ 12's std::expected; libFuzzer comes with its runtime.
fuzz=(clang-16 libclang-rt-16-dev)

chcem=("${build[@]}")
case "${1:-build}" in
  build) ;;
  test) chcem+=("${test[@]}") ;;
  bench) chcem+=("${test[@]}" "${bench[@]}") ;;
  fuzz) chcem+=("${fuzz[@]}") ;;
  *) echo "usage: $0 build|test|bench|fuzz" >&2; exit 2 ;;
esac
# The demo viewer's front-end libraries come from npm; any Node.js with npm will do.
if ! command -v npm >/dev/null 2>&1; then chcem+=(nodejs npm); fi

chyba=()
for p in "${chcem[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    chyba+=("$p")
  fi
done
[ ${#chyba[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${chyba[*]}" >&2
  exit 1
fi
echo "Installing: ${chyba[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q "${chyba[@]}" >&2; then
  apt-get update -q >&2
  apt-get install -y -q "${chyba[@]}" >&2
fi
