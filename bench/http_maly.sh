#!/usr/bin/env bash
# Requests per second for a small GET served from memory by the program's HTTP server, against
# nginx serving a file of the same size, both on loopback in the same run, under wrk with 64
# connections for 10 s each. Prints the ratio (ours / nginx) and records it in bench/README.md.
#   bench/http_maly.sh [BUILD_DIR]    (default build/bench; configured and built here)
# Environment: VELKOST (bytes, default 1024), TRVANIE (default 10s), SPOJENIA (default 64),
# VLAKNA (wrk threads, default 4).
set -euo pipefail
zdroj=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$zdroj/build/bench}
velkost=${VELKOST:-1024}
trvanie=${TRVANIE:-10s}
spojenia=${SPOJENIA:-64}
vlakna=${VLAKNA:-4}

# wrk and nginx come from Debian's packages.
chybaju=()
command -v wrk >/dev/null || chybaju+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || chybaju+=(nginx)
if [ ${#chybaju[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq "${chybaju[@]}"
fi
PATH=$PATH:/usr/sbin

cmake -S "$zdroj" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BENCH=ON >/dev/null
cmake --build "$build" --target zv-bench-http >/dev/null
bench="$build/bench/zv-bench-http"

# The run's temporary folder `t`, the processes `pids` stopped at exit, `spusti_nginx`.
source "$zdroj/bench/porovnanie_spolocne.sh"

"$bench" "$velkost" >"$t/nas.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$t/nas.out" 2>/dev/null && break; sleep 0.1; done
nas=$(awk '/^port /{print $2}' "$t/nas.out")

mkdir -p "$t/root"
head -c "$velkost" /dev/zero | tr '\0' x >"$t/root/maly"
spusti_nginx "$t/root"
# Both must answer the request itself, not an error page.
curl -sf -o /dev/null "http://127.0.0.1:$ng/maly"
curl -sf -o /dev/null "http://127.0.0.1:$nas/maly"

ziadosti() {
  local vystup
  vystup=$(wrk -t"$vlakna" -c"$spojenia" -d"$trvanie" "$1")
  if grep -q 'Non-2xx' <<<"$vystup"; then
    echo "error replies from $1:" >&2
    echo "$vystup" >&2
    exit 1
  fi
  awk '/^Requests\/sec/{print $2}' <<<"$vystup"
}
r_nas=$(ziadosti "http://127.0.0.1:$nas/maly")
r_ng=$(ziadosti "http://127.0.0.1:$ng/maly")
pomer=$(awk -v a="$r_nas" -v b="$r_ng" 'BEGIN{printf "%.2f", a/b}')

riadok="| $(date -u +%Y-%m-%d) | $velkost B GET, wrk -t$vlakna -c$spojenia -d$trvanie | $r_nas | $r_ng | $pomer | $(nproc) CPU, load $(cut -d" " -f1 /proc/loadavg) (shared machine), \`bench/http_maly.sh $*\` |"
echo "zv-bench-http: $r_nas req/s, nginx: $r_ng req/s, ratio $pomer"

# The newest result goes first under the table's header of the section.
readme="$zdroj/bench/README.md"
python3 - "$readme" "$riadok" <<'PY'
import sys
cesta, riadok = sys.argv[1], sys.argv[2]
text = open(cesta, encoding="utf-8").read()
znacka = "<!-- http_maly -->\n"
i = text.index(znacka) + len(znacka)
open(cesta, "w", encoding="utf-8").write(text[:i] + riadok + "\n" + text[i:])
PY
