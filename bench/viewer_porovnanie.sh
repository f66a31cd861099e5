#!/usr/bin/env bash
# The real program in server mode against nginx serving the same bytes, both pinned to the same
# processors, in alternating rounds of the same run:
#   (a) GET of a 20 KiB viewer file (held in memory by the program), requests per second;
#   (s) GET of a 1 KiB viewer file (a small answer from memory), requests per second;
#   (b) a random 1 MiB byte range of a 1 GiB job container per request, MB/s (10^6 B/s);
#   (c) the program's peak resident memory with a 100 MiB application container loaded.
# Ratio = ours / nginx's (median of the rounds); above 1 means faster than nginx. The rows go to
# bench/README.md under "Viewer files and job ranges: the program against nginx".
#
#   bench/viewer_porovnanie.sh [BUILD_DIR]    (default build/bench: holds zorvan3d and zvc-balik)
#
# The program runs as a copy of BUILD_DIR/zorvan3d in a folder of its own with one application
# container beside it (Zorvan3D_bench_1.1.1.zvc, the viewer files) and `-data` over a folder
# with one job container (1 GiB stored as it is). nginx serves the same files from disk with
# one worker per processor it is pinned to. wrk runs on other processors. Every case starts with
# a warm-up of each side; then KOLA rounds, ours first in odd rounds and nginx first in even
# ones. Before timing, the files and some ranges fetched from both servers are compared byte for
# byte with the source bytes; a round with error replies or short bodies stops the script.
#
# Environment: JADRA (servers' processors, taskset list, default 0-1), JADRA_WRK (wrk's, default
# 2-5), KOLA (rounds, 5), TRVANIE (one round, 10s), ZAHRIATIE (warm-up, 5s), SPOJENIA (64), VLAKNA
# (wrk threads, 4), ROZBOR (1: afterwards count processor time with perf stat and system calls
# with strace -c per request on each side, one 5 s and one 2 s run; 0: skip), ZAPIS (1: record in bench/README.md).
set -euo pipefail
zdroj=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$zdroj/build/bench}")
jadra=${JADRA:-0-1}
jadra_wrk=${JADRA_WRK:-2-5}
kola=${KOLA:-5}
trvanie=${TRVANIE:-10s}
zahriatie=${ZAHRIATIE:-5s}
spojenia=${SPOJENIA:-64}
vlakna=${VLAKNA:-4}
rozbor=${ROZBOR:-1}
zapis=${ZAPIS:-1}
prikaz="bench/viewer_porovnanie.sh $*"

# wrk, nginx, curl (and perf, strace for the breakdown) come from Debian's packages.
PATH=$PATH:/usr/sbin
chybaju=()
command -v wrk >/dev/null || chybaju+=(wrk)
command -v nginx >/dev/null || chybaju+=(nginx)
command -v curl >/dev/null || chybaju+=(curl)
if [ "$rozbor" = 1 ]; then
  command -v perf >/dev/null || chybaju+=(linux-perf)
  command -v strace >/dev/null || chybaju+=(strace)
fi
if [ ${#chybaju[@]} -gt 0 ]; then
  apt-get install -y -qq "${chybaju[@]}" || { apt-get update -qq && apt-get install -y -qq "${chybaju[@]}"; }
fi
for f in zorvan3d zvc-balik; do
  [ -x "$build/$f" ] || { echo "$build/$f is missing (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }
done

# The run's temporary folder `t`, the processes `pids` stopped at exit, `spusti_nginx`, ...
source "$zdroj/bench/porovnanie_spolocne.sh"
hz=$(getconf CLK_TCK)
zataz_pred=$(cut -d' ' -f1-3 /proc/loadavg)

# --- fixtures -------------------------------------------------------------------------------------
echo "fixtures in $t" >&2
mkdir -p "$t/app" "$t/prog" "$t/data" "$t/obsah" "$t/nginx/root" "$t/lad" "$t/cache"
echo '<!doctype html><title>bench</title>' >"$t/app/index.html"
echo '{"cislo": "1.1.1", "variant": "bench"}' >"$t/app/_build.json"
echo '{"id": "viewer", "nazov": "Zorvan3D bench"}' >"$t/app/zostava.json"
head -c 15360 /dev/urandom | base64 -w 76 | head -c 20480 >"$t/app/app-abcdefgh.js"
head -c 768 /dev/urandom | base64 -w 76 | head -c 1024 >"$t/app/mal-abcdefgh.js"
# A copy, not a link: the program looks for applications beside its resolved executable.
cp "$build/zorvan3d" "$t/prog/zorvan3d"
"$build/zvc-balik" -o "$t/prog/Zorvan3D_bench_1.1.1.zvc" "$t/app" >/dev/null
head -c 1G /dev/urandom >"$t/obsah/body.bin"
"$build/zvc-balik" --kompresia none -o "$t/data/job.zvc" "$t/obsah" >/dev/null
rm -rf "$t/obsah"
cp "$t/app/app-abcdefgh.js" "$t/app/mal-abcdefgh.js" "$t/nginx/root/"
ln "$t/data/job.zvc" "$t/nginx/root/job.zvc"
velkost_zvc=$(stat -c %s "$t/data/job.zvc")
# Both sides read the container from the page cache.
cat "$t/data/job.zvc" >/dev/null

# Every wrk run reports its exact totals through done(); ranges get a random 1 MiB slice of the
# first GiB of the container, each wrk thread with its own seed (the same seeds for both sides).
cat >"$t/suhrn.lua" <<'EOF'
done = function(s, latencia, poziadavky)
  io.write(string.format("VYSLEDOK %.0f %.0f %.0f %d %d %d %d %d\n", s.requests, s.bytes,
    s.duration, s.errors.connect, s.errors.read, s.errors.write, s.errors.status, s.errors.timeout))
end
EOF
cat "$t/suhrn.lua" - >"$t/rozsahy.lua" <<'EOF'
local dalsie = 1
setup = function(vlakno)
  vlakno:set("seed", dalsie)
  dalsie = dalsie + 1
end
init = function(argumenty)
  math.randomseed(seed)
end
request = function()
  local od = math.random(0, 1023) * 1048576
  return wrk.format("GET", "/job.zvc", {Range = "bytes=" .. od .. "-" .. (od + 1048575)})
end
EOF

# --- servers --------------------------------------------------------------------------------------
# spusti_program PRIECINOK: the copy of the program in PRIECINOK, pinned, in server mode over the
# data folder; sets `nas_pid` and `nas` (the port) once it has printed its start URL.
spusti_program() {
  local port
  port=$(volny_port)
  LOCALAPPDATA="$t/lad" XDG_CACHE_HOME="$t/cache" taskset -c "$jadra" \
    "$1/zorvan3d" -server -port "$port" -data "$t/data" >"$1/out" 2>"$1/err" &
  nas_pid=$!
  pids+=($!)
  cakaj_na_riadok "$1/out" '^http://' "$nas_pid" || { echo "zorvan3d did not start:" >&2; cat "$1/err" >&2; exit 1; }
  nas=$port
}
spusti_program "$t/prog"
echo "zorvan3d: $(head -1 "$t/prog/out") (pid $nas_pid), $(grep VmHWM /proc/$nas_pid/status | tr -s ' \t' ' ')" >&2
hwm_zaklad=$(awk '/VmHWM/{print $2 * 1024}' "/proc/$nas_pid/status")
spusti_nginx "$t/nginx/root" "$jadra"
pracovnici=$(pgrep -P "$ng_pid" | paste -sd,)

# --- answers checked byte for byte ----------------------------------------------------------------
for strana in "$nas" "$ng"; do
  for f in app-abcdefgh.js mal-abcdefgh.js; do
    kod=$(curl -s -o "$t/odp" -w '%{http_code}' "http://127.0.0.1:$strana/$f")
    [ "$kod" = 200 ] && cmp -s "$t/odp" "$t/app/$f" || { echo "port $strana: /$f answered $kod or other bytes" >&2; exit 1; }
  done
  for mib in 0 1023 $((RANDOM % 1024)) $((RANDOM % 1024)) $((RANDOM % 1024)); do
    od=$((mib * 1048576))
    kod=$(curl -s -o "$t/odp" -w '%{http_code}' -r "$od-$((od + 1048575))" "http://127.0.0.1:$strana/job.zvc")
    dd if="$t/data/job.zvc" of="$t/zdroj" bs=1M skip="$mib" count=1 status=none
    [ "$kod" = 206 ] && cmp -s "$t/odp" "$t/zdroj" || { echo "port $strana: range at MiB $mib answered $kod or other bytes" >&2; exit 1; }
  done
done
for strana in "$nas" "$ng"; do
  echo "headers of port $strana: $(curl -s -D - -o /dev/null "http://127.0.0.1:$strana/app-abcdefgh.js" | wc -c) B" >&2
done
echo "answers checked: 2 files and 5 ranges from each side equal the source bytes" >&2

# --- rounds ---------------------------------------------------------------------------------------
# wrk_beh DURATION URL LUA: one pinned wrk run; prints its VYSLEDOK line, stops on failures.
wrk_beh() {
  local vystup
  vystup=$(taskset -c "$jadra_wrk" wrk -t"$vlakna" -c"$spojenia" -d"$1" -s "$3" "$2")
  echo "$vystup" >>"$t/wrk.log"
  local riadok
  riadok=$(grep '^VYSLEDOK' <<<"$vystup") || { echo "wrk gave no totals: $vystup" >&2; exit 1; }
  read -r _ n bajty _ ec er ew es et <<<"$riadok"
  if [ "$ec" != 0 ] || [ "$es" != 0 ] || [ "$n" = 0 ]; then
    echo "errors against $2: $vystup" >&2
    exit 1
  fi
  [ "$er$ew$et" = 000 ] || echo "warning: socket errors against $2 (read $er, write $ew, timeout $et)" >&2
  echo "$riadok"
}

# ciel PRIPAD: sets `cesta` (the request path) and `lua` (the wrk script) of a case.
ciel() {
  case $1 in
    a) cesta=/app-abcdefgh.js lua=$t/suhrn.lua ;;
    s) cesta=/mal-abcdefgh.js lua=$t/suhrn.lua ;;
    b) cesta=/job.zvc lua=$t/rozsahy.lua ;;
  esac
}

# kolo PRIPAD STRANA KOLO: one timed round; appends its figures to vysledky.tsv.
kolo() {
  local pripad=$1 strana=$2 c=$3 port pid pred po riadok
  ciel "$pripad"
  if [ "$strana" = nas ]; then port=$nas pid=$nas_pid; else port=$ng pid=$ng_pid; fi
  pred=$(cpu_tiky "$pid")
  riadok=$(wrk_beh "$trvanie" "http://127.0.0.1:$port$cesta" "$lua")
  po=$(cpu_tiky "$pid")
  read -r _ n bajty us _ <<<"$riadok"
  if [ "$pripad" = b ] && [ $((bajty / n)) -lt 1048576 ]; then
    echo "short range bodies from $strana: $bajty B in $n answers" >&2
    exit 1
  fi
  awk -v p="$pripad" -v s="$strana" -v c="$c" -v n="$n" -v b="$bajty" -v us="$us" \
    -v tiky=$((po - pred)) -v hz="$hz" 'BEGIN {
      cpu = tiky / hz
      printf "%s\t%s\t%s\t%.2f\t%.1f\t%.2f\t%.4f\n", p, s, c, n / (us / 1e6), b / us,
        cpu * 1e6 / n, cpu / (b / 1e9) }' | tee -a "$t/vysledky.tsv" >&2
}

printf 'case\tside\tround\treq/s\tMB/s\tCPU us/req\tCPU s/GB\n' >&2
for pripad in a s b; do
  ciel "$pripad"
  wrk_beh "$zahriatie" "http://127.0.0.1:$nas$cesta" "$lua" >/dev/null
  wrk_beh "$zahriatie" "http://127.0.0.1:$ng$cesta" "$lua" >/dev/null
  for c in $(seq "$kola"); do
    if [ $((c % 2)) = 1 ]; then poradie="nas ng"; else poradie="ng nas"; fi
    for strana in $poradie; do kolo "$pripad" "$strana" "$c"; done
  done
done
zataz_po=$(cut -d' ' -f1-3 /proc/loadavg)

# --- where the time goes --------------------------------------------------------------------------
# Processor time and context switches per request (perf stat on the server's processes, for one
# run)
# and system calls per request (strace -c -f on one shorter run, which strace itself slows).
: >"$t/rozbor.tsv"
if [ "$rozbor" = 1 ]; then
  for pripad in a s b; do
    ciel "$pripad"
    for strana in nas ng; do
      if [ "$strana" = nas ]; then port=$nas ciele=$nas_pid; else port=$ng ciele=$pracovnici; fi
      url="http://127.0.0.1:$port$cesta"
      riadok=$(perf stat -e task-clock,context-switches -x, -o "$t/perf" -p "$ciele" -- \
        taskset -c "$jadra_wrk" wrk -t"$vlakna" -c"$spojenia" -d5s -s "$lua" "$url" | grep '^VYSLEDOK')
      read -r _ n _ <<<"$riadok"
      ms=$(awk -F, '/task-clock/{print $1}' "$t/perf")
      prepnutia=$(awk -F, '/context-switches/{print $1}' "$t/perf")
      strace -c -f -o "$t/strace" $(printf -- '-p %s ' ${ciele//,/ }) 2>"$t/strace.err" &
      st_pid=$!
      cakaj_na_riadok "$t/strace.err" 'attached' "$st_pid" || { echo "strace did not attach" >&2; exit 1; }
      riadok=$(wrk_beh 2s "$url" "$lua")
      kill -INT "$st_pid"
      wait "$st_pid" || true
      read -r _ n2 _ <<<"$riadok"
      # Calls per request: all, and the six most frequent.
      awk -v p="$pripad" -v s="$strana" -v n="$n" -v ms="$ms" -v cs="$prepnutia" -v n2="$n2" '
        $NF == "total" { next }
        $1 ~ /^[0-9.]+$/ && NF >= 5 { volania[$NF] = $4; spolu += $4 }
        END {
          r = ""
          k = 0
          while (k < 6) {
            m = ""; mx = 0
            for (v in volania) if (volania[v] > mx) { mx = volania[v]; m = v }
            if (m == "") break
            r = r sprintf("%s%s %.2f", (k ? ", " : ""), m, mx / n2)
            delete volania[m]
            k++
          }
          printf "%s\t%s\t%.1f\t%.2f\t%.2f\t%s\n", p, s, ms * 1000 / n, cs / n, spolu / n2, r
        }' "$t/strace" | tee -a "$t/rozbor.tsv" >&2
    done
  done
fi

# --- (c) memory of a loaded application -----------------------------------------------------------
kill "$nas_pid"
wait "$nas_pid" 2>/dev/null || true
mkdir -p "$t/velka/js" "$t/prog2"
echo '<!doctype html><title>velka</title>' >"$t/velka/index.html"
for i in $(seq 100); do head -c 1M /dev/urandom >"$t/velka/js/part-$i.bin"; done
dekodovane=$(find "$t/velka" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
cp "$build/zorvan3d" "$t/prog2/zorvan3d"
"$build/zvc-balik" -o "$t/prog2/Zorvan3D_velka_1.1.1.zvc" "$t/velka" >/dev/null
rm -rf "$t/velka"
spusti_program "$t/prog2"
hwm_velka=$(awk '/VmHWM/{print $2 * 1024}' "/proc/$nas_pid/status")

# --- summary --------------------------------------------------------------------------------------
python3 - "$t/vysledky.tsv" "$t/rozbor.tsv" "$zdroj/bench/README.md" "$zapis" "$hwm_zaklad" \
  "$hwm_velka" "$dekodovane" "$(nproc)" "$zataz_pred" "$zataz_po" "$prikaz" "$jadra" \
  "$jadra_wrk" "$kola" "$trvanie" "$spojenia" "$vlakna" "$(date -u +%Y-%m-%d)" <<'PY'
import statistics, sys
(vysledky, rozbor, readme, zapis, hwm0, hwm1, dek, nproc, z_pred, z_po, prikaz, jadra, jadra_wrk,
 kola, trvanie, spojenia, vlakna, datum) = sys.argv[1:]
riadky = [l.split("\t") for l in open(vysledky).read().splitlines()]
nazvy = {"a": "(a) 20 KiB viewer file", "s": "(s) 1 KiB viewer file", "b": "(b) 1 MiB ranges of 1 GiB container"}
stlpec = {"a": 3, "s": 3, "b": 4}
jednotka = {"a": "req/s", "s": "req/s", "b": "MB/s"}
nastavenie = (f"{nproc} CPU, load {z_pred} before, {z_po} after (shared machine); servers on "
              f"cores {jadra}, wrk -t{vlakna} -c{spojenia} on {jadra_wrk}; {kola} alternating "
              f"rounds of {trvanie}; `{prikaz.strip()}`")
vystup = []
for p in "asb":
    def hodnoty(s, k):
        return [float(r[k]) for r in riadky if r[0] == p and r[1] == s]
    k = stlpec[p]
    nas, ng = hodnoty("nas", k), hodnoty("ng", k)
    pomery = [a / b for a, b in zip(nas, ng)]
    med = lambda x: statistics.median(x)
    cpu_nas, cpu_ng = med(hodnoty("nas", 5)), med(hodnoty("ng", 5))
    fmt = lambda x: f"{x:.0f}"
    cpu = f"{cpu_nas:.1f} / {cpu_ng:.1f} µs"
    if p == "b":
        cpu += f" ({med(hodnoty('nas', 6)):.3f} / {med(hodnoty('ng', 6)):.3f} s per GB)"
    vystup.append(
        f"| {datum} | {nazvy[p]} | {fmt(med(nas))} {jednotka[p]} ({fmt(min(nas))}–{fmt(max(nas))}) "
        f"| {fmt(med(ng))} {jednotka[p]} ({fmt(min(ng))}–{fmt(max(ng))}) "
        f"| {med(nas) / med(ng):.2f} ({min(pomery):.2f}–{max(pomery):.2f}) | {cpu} | "
        + (nastavenie if p == "a" else "same run") + " |")
hwm0, hwm1, dek = int(hwm0), int(hwm1), int(dek)
vystup.append(f"| {datum} | (c) peak memory, 100 MiB application | {hwm1} B (without it {hwm0} B) "
              f"| decoded {dek} B | {hwm1 / dek:.2f} ({(hwm1 - hwm0) / dek:.2f} above the small "
              f"application) | — | same run |")
print("\n".join(vystup))
rb = [l.split("\t") for l in open(rozbor).read().splitlines()]
rozpis = []
for r in rb:
    strana = "zorvan3d" if r[1] == "nas" else "nginx"
    rozpis.append(f"| {datum} | {nazvy[r[0]]} | {strana} | {r[2]} µs | {r[3]} | {r[4]} | {r[5]} |")
if rozpis:
    print("\n".join(rozpis))
if zapis == "1":
    text = open(readme, encoding="utf-8").read()
    for znacka, nove in (("<!-- viewer_program -->\n", vystup), ("<!-- viewer_rozbor -->\n", rozpis)):
        if nove and znacka in text:
            i = text.index(znacka) + len(znacka)
            text = text[:i] + "\n".join(nove) + "\n" + text[i:]
    open(readme, "w", encoding="utf-8").write(text)
PY
