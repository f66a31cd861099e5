#!/usr/bin/env bash
# Times the viewer server against nginx serving the same bytes in the same run, and measures the
# memory of a loaded application. Prints ratios (ours / nginx; peak memory / decoded size).
#   bench/viewer_porovnanie.sh BUILD_DIR      (BUILD_DIR configured with -DZV_BENCH=ON, built)
# Needs wrk and nginx. Fixtures go to a temporary folder that is removed at the end.
set -euo pipefail
build=$(realpath "${1:?build folder}")
balik="$build/zvc-balik"
bench="$build/bench/zv-bench-viewer"
trvanie=${TRVANIE:-10s}
spojenia=${SPOJENIA:-32}
vlakna=${VLAKNA:-4}

source "$(dirname "$0")/porovnanie_spolocne.sh"

# --- fixtures -------------------------------------------------------------------------------------
mkdir -p "$t/app" "$t/data" "$t/nginx/root" "$t/velka"
echo '<!doctype html><title>bench</title>' >"$t/app/index.html"
head -c 15360 /dev/urandom | base64 -w 76 | head -c 20480 >"$t/app/app-abcdefgh.js"
"$balik" -o "$t/Zorvan3D_bench_1.1.1.zvc" "$t/app" >/dev/null
head -c 1G /dev/urandom >"$t/data/job.zvc"
cp "$t/app/app-abcdefgh.js" "$t/nginx/root/"
ln "$t/data/job.zvc" "$t/nginx/root/job.zvc"

cat >"$t/range.lua" <<'EOF'
-- A random 1 MiB range of the 1 GiB container for every request.
request = function()
  local od = math.random(0, 1023) * 1048576
  return wrk.format("GET", "/job.zvc", {Range = "bytes=" .. od .. "-" .. (od + 1048575)})
end
EOF

# --- servers --------------------------------------------------------------------------------------
"$bench" serve "$t/data" "$t/Zorvan3D_bench_1.1.1.zvc" >"$t/nas.out" &
nas_pid=$!
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$t/nas.out" 2>/dev/null && break; sleep 0.1; done
nas=$(awk '/^port /{print $2}' "$t/nas.out")
[ -n "$nas" ] || { echo "zv-bench-viewer did not start" >&2; exit 1; }

spusti_nginx "$t/nginx/root"
curl -sf -o /dev/null "http://127.0.0.1:$ng/app-abcdefgh.js" || { echo "nginx does not serve the fixtures" >&2; exit 1; }

# --- measurements ---------------------------------------------------------------------------------
# wrk's whole report goes to standard error, the figure to standard output.
meraj() { wrk -t"$vlakna" -c"$spojenia" -d"$trvanie" "$@" | tee /dev/stderr; }
ziadosti() { meraj "$@" | awk '/^Requests\/sec/{print $2}'; }
# MB/s (Transfer/sec) and the MB read in all, whatever units wrk prints.
prenos() {
  meraj "$@" | awk '
    function mb(x,  u) { u=x; sub(/[0-9.]+/,"",u); sub(/[A-Za-z]+$/,"",x);
      return x*((u=="GB")?1024:(u=="MB")?1:(u=="KB")?1/1024:1/1048576) }
    / read$/ {spolu=mb($(NF-1))}
    /^Transfer\/sec/ {rychlost=mb($2)}
    END {printf "%.1f %.1f\n", rychlost, spolu}'
}
# prenos_s_cpu PID URL: MB/s and the server's processor seconds per GB it sent.
prenos_s_cpu() {
  local pred po r
  pred=$(cpu_tiky "$1")
  r=$(prenos -s "$t/range.lua" "$2")
  po=$(cpu_tiky "$1")
  echo "$r" | awk -v tiky=$((po - pred)) -v hz="$(getconf CLK_TCK)" \
    '{printf "%s %.3f\n", $1, (tiky/hz)/($2/1024)}'
}

a_nas=$(ziadosti "http://127.0.0.1:$nas/app-abcdefgh.js")
a_ng=$(ziadosti "http://127.0.0.1:$ng/app-abcdefgh.js")
read -r b_nas cpu_nas < <(prenos_s_cpu "$nas_pid" "http://127.0.0.1:$nas")
read -r b_ng cpu_ng < <(prenos_s_cpu "$ng_pid" "http://127.0.0.1:$ng")

echo "(a) 20 KiB viewer file: $a_nas req/s, nginx $a_ng req/s, ratio $(echo "$a_nas $a_ng" | awk '{printf "%.2f", $1/$2}')"
echo "(b) 1 MiB ranges of 1 GiB: $b_nas MB/s, nginx $b_ng MB/s, ratio $(echo "$b_nas $b_ng" | awk '{printf "%.2f", $1/$2}')"
echo "    server CPU per GB sent: $cpu_nas s, nginx $cpu_ng s, ratio $(echo "$cpu_nas $cpu_ng" | awk '{printf "%.2f", $1/$2}')"

# (c) 100 MiB of incompressible files in one application container.
mkdir -p "$t/velka/js"
echo '<!doctype html><title>velka</title>' >"$t/velka/index.html"
for i in $(seq 100); do head -c 1M /dev/urandom >"$t/velka/js/part-$i.bin"; done
"$balik" -o "$t/Zorvan3D_velka_1.1.1.zvc" "$t/velka" >/dev/null
rm -rf "$t/velka"
echo "(c) 100 MiB application: $("$bench" pamat "$t/Zorvan3D_velka_1.1.1.zvc")"
