#!/usr/bin/env bash
# The service proxy of the real program against nginx as a reverse proxy, both in front of the
# same service (a backend nginx serving files), both pinned to the same processors, in
# alternating rounds of the same run:
#   (s) GET of a 1 KiB answer through the proxy, requests per second;
#   (v) GET of a 1 GiB answer through the proxy (curl to /dev/null), MB/s (10^6 B/s), and the
#       program's peak resident memory during the download.
# Ratio = ours / nginx's (median of the rounds); above 1 means faster than nginx. The rows go to
# bench/README.md under "Service proxy: the program against nginx as a reverse proxy".
#
#   bench/proxy_porovnanie.sh [BUILD_DIR]    (default build/bench: holds zorvan3d, zv-test-plugin)
#
# The program runs as a copy of BUILD_DIR/zorvan3d in a folder of its own with `plugins/wms`, a
# script that runs the test plug-in as a service declaring "/wms" and reporting the backend's
# port; the service is switched on in pluginy.json of its settings folder, so the program starts
# it once it listens. The proxying nginx forwards "/wms" to the same backend with the settings
# its users give a reverse proxy: HTTP/1.1 to the upstream with a pool of kept-alive
# connections, answers buffered in memory in large buffers and never in temporary files
# (proxy_buffers 16 256k, proxy_buffer_size 256k, proxy_busy_buffers_size 512k,
# proxy_max_temp_file_size 0: the fastest of the settings tried for the 1 GiB answer; the
# defaults gave 0.6-0.9 GB/s, proxy_buffering off 0.3 GB/s), no access log, one worker per
# processor it is pinned to. Before timing, both answers fetched through
# each proxy are compared byte for byte with the files; a round with error replies or a short
# body stops the script.
#
# Environment: JADRA (the two proxies' processors, taskset list, default 0-1), JADRA_SLUZBY (the
# backend's, 6-7), JADRA_WRK (wrk's and curl's, 2-5), KOLA (rounds, 5), TRVANIE (one (s) round,
# 10s), ZAHRIATIE (warm-up, 5s), SPOJENIA (64), VLAKNA (wrk threads, 4), ZAPIS (1: record in
# bench/README.md), ROZBOR (1: afterwards, the program's allocator calls per GET, printed). The
# user and system time per GET of both sides, the medians of their (s) rounds, are printed too, and
# per download each side's processor time and curl's.
set -euo pipefail
zdroj=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$zdroj/build/bench}")
jadra=${JADRA:-0-1}
jadra_sluzby=${JADRA_SLUZBY:-6-7}
jadra_wrk=${JADRA_WRK:-2-5}
kola=${KOLA:-5}
trvanie=${TRVANIE:-10s}
zahriatie=${ZAHRIATIE:-5s}
spojenia=${SPOJENIA:-64}
vlakna=${VLAKNA:-4}
zapis=${ZAPIS:-1}
prikaz="bench/proxy_porovnanie.sh $*"

# wrk, nginx and curl come from Debian's packages.
PATH=$PATH:/usr/sbin
chybaju=()
command -v wrk >/dev/null || chybaju+=(wrk)
command -v nginx >/dev/null || chybaju+=(nginx)
command -v curl >/dev/null || chybaju+=(curl)
if [ ${#chybaju[@]} -gt 0 ]; then
  apt-get install -y -qq "${chybaju[@]}" || { apt-get update -qq && apt-get install -y -qq "${chybaju[@]}"; }
fi
for f in zorvan3d zv-test-plugin; do
  [ -x "$build/$f" ] || { echo "$build/$f is missing (cmake --preset bench && cmake --build --preset bench)" >&2; exit 1; }
done

# The run's temporary folder `t`, the processes `pids` stopped at exit, `spusti_nginx`, ...
source "$zdroj/bench/porovnanie_spolocne.sh"
zataz_pred=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the service: nginx serving the files under /wms/ ---------------------------------------------
echo "fixtures in $t" >&2
mkdir -p "$t/root/wms" "$t/prog/plugins" "$t/lad/Zorvan/ZU_Rezero" "$t/data" "$t/cache"
head -c 1024 /dev/urandom >"$t/root/wms/mal.bin"
head -c 1G /dev/urandom >"$t/root/wms/velky.bin"
spusti_nginx "$t/root" "$jadra_sluzby"
sluzba=$ng
mkdir -p "$t/sluzba"
mv "$t/nginx" "$t/sluzba/nginx"  # the next nginx gets a folder of its own
sed -i "s|$t/nginx|$t/sluzba/nginx|g" "$t/sluzba/nginx/nginx.conf"
curl -sf -o /dev/null "http://127.0.0.1:$sluzba/wms/mal.bin" || { echo "the service does not answer" >&2; exit 1; }

# --- nginx as the reverse proxy -------------------------------------------------------------------
ng=$(volny_port)
pracovnici=$(taskset -c "$jadra" nproc)
mkdir -p "$t/proxy/logs" "$t/proxy/tmp"
cat >"$t/proxy/nginx.conf" <<KONIEC
worker_processes $pracovnici;
pid $t/proxy/nginx.pid;
error_log $t/proxy/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  client_body_temp_path $t/proxy/tmp;
  proxy_temp_path $t/proxy/tmp;
  fastcgi_temp_path $t/proxy/tmp;
  uwsgi_temp_path $t/proxy/tmp;
  scgi_temp_path $t/proxy/tmp;
  upstream sluzba {
    server 127.0.0.1:$sluzba;
    keepalive 128;
    keepalive_requests 1000000;
  }
  server {
    listen 127.0.0.1:$ng;
    location /wms {
      proxy_pass http://sluzba;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host 127.0.0.1:$sluzba;
      proxy_buffers 16 256k;
      proxy_buffer_size 256k;
      proxy_busy_buffers_size 512k;
      proxy_max_temp_file_size 0;
    }
  }
}
KONIEC
taskset -c "$jadra" nginx -p "$t/proxy" -c "$t/proxy/nginx.conf" -g 'daemon off;' 2>/dev/null &
ng_pid=$!
pids+=($!)

# --- the program with the service plug-in ---------------------------------------------------------
cp "$build/zorvan3d" "$t/prog/zorvan3d"
cat >"$t/prog/plugins/wms" <<KONIEC
#!/bin/sh
export ZV_TP_ID=wms ZV_TP_DRUH=sluzba ZV_TP_CESTY=/wms ZV_TP_IDENTIFY=port=$sluzba
exec '$build/zv-test-plugin' "\$@"
KONIEC
chmod 755 "$t/prog/plugins/wms"
echo '{"zapnute": {"wms": true}}' >"$t/lad/Zorvan/ZU_Rezero/pluginy.json"
nas=$(volny_port)
LOCALAPPDATA="$t/lad" XDG_CACHE_HOME="$t/cache" taskset -c "$jadra" \
  "$t/prog/zorvan3d" -server -port "$nas" -data "$t/data" >"$t/prog/out" 2>"$t/prog/err" &
nas_pid=$!
pids+=($!)
cakaj_na_riadok "$t/prog/out" '^http://' "$nas_pid" || { echo "zorvan3d did not start:" >&2; cat "$t/prog/err" >&2; exit 1; }

# Both proxies answer (the program's service starts after it listens).
for port in "$nas" "$ng"; do
  koniec=$((SECONDS + 30))
  until [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/wms/mal.bin")" = 200 ]; do
    [ "$SECONDS" -lt "$koniec" ] || { echo "port $port: no proxied answer" >&2; cat "$t/lad/Zorvan/ZU_Rezero/pluginy.log" >&2 2>/dev/null; exit 1; }
    sleep 0.05
  done
done

# --- answers checked byte for byte ----------------------------------------------------------------
for port in "$nas" "$ng"; do
  for f in mal.bin velky.bin; do
    kod=$(curl -s -o "$t/odp" -w '%{http_code}' "http://127.0.0.1:$port/wms/$f")
    [ "$kod" = 200 ] && cmp -s "$t/odp" "$t/root/wms/$f" || { echo "port $port: /wms/$f answered $kod or other bytes" >&2; exit 1; }
  done
done
rm -f "$t/odp"
echo "answers checked: both files through each proxy equal the source bytes" >&2

cat >"$t/suhrn.lua" <<'LUA'
done = function(s, latencia, poziadavky)
  io.write(string.format("VYSLEDOK %.0f %.0f %.0f %d %d %d %d %d\n", s.requests, s.bytes,
    s.duration, s.errors.connect, s.errors.read, s.errors.write, s.errors.status, s.errors.timeout))
end
LUA

# wrk_beh DURATION URL: one pinned wrk run; prints its VYSLEDOK line, stops on failures.
wrk_beh() {
  local vystup riadok
  vystup=$(taskset -c "$jadra_wrk" wrk -t"$vlakna" -c"$spojenia" -d"$1" -s "$t/suhrn.lua" "$2")
  riadok=$(grep '^VYSLEDOK' <<<"$vystup") || { echo "wrk gave no totals: $vystup" >&2; exit 1; }
  read -r _ n _ _ ec er ew es et <<<"$riadok"
  if [ "$ec" != 0 ] || [ "$es" != 0 ] || [ "$n" = 0 ]; then
    echo "errors against $2: $vystup" >&2
    exit 1
  fi
  [ "$er$ew$et" = 000 ] || echo "warning: socket errors against $2 (read $er, write $ew, timeout $et)" >&2
  echo "$riadok"
}

# stiahni PORT: one pinned download of the 1 GiB answer; prints MB/s, stops on a short body.
# curl's own user and system seconds go to $t/curl_cas.
stiahni() {
  local r TIMEFORMAT='%U %S'
  { time r=$(taskset -c "$jadra_wrk" curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' \
    "http://127.0.0.1:$1/wms/velky.bin"); } 2>"$t/curl_cas"
  read -r kod bajty cas <<<"$r"
  [ "$kod" = 200 ] && [ "$bajty" = 1073741824 ] || { echo "port $1: download answered $kod with $bajty B" >&2; exit 1; }
  awk -v b="$bajty" -v c="$cas" 'BEGIN { printf "%.1f\n", b / c / 1e6 }'
}

# cas_procesov PID...: user and system clock ticks, summed; procesy_strany SIDE: its processes
# (nginx: its workers).
cas_procesov() {
  local u=0 s=0 a b p
  for p in "$@"; do
    read -r a b < <(awk '{print $14, $15}' "/proc/$p/stat")
    u=$((u + a)); s=$((s + b))
  done
  echo "$u $s"
}
procesy_strany() {
  if [ "$1" = nas ]; then echo "$nas_pid"; else pgrep -P "$ng_pid" | tr '\n' ' '; fi
}

# --- rounds ---------------------------------------------------------------------------------------
# Each (s) round also records the side's user and system processor time per GET (µs) in cas.tsv.
: >"$t/vysledky.tsv"
: >"$t/cas.tsv"
: >"$t/cas_v.tsv"
hz=$(getconf CLK_TCK)
printf 'case\tside\tround\tvalue\n' >&2
wrk_beh "$zahriatie" "http://127.0.0.1:$nas/wms/mal.bin" >/dev/null
wrk_beh "$zahriatie" "http://127.0.0.1:$ng/wms/mal.bin" >/dev/null
stiahni "$nas" >/dev/null
stiahni "$ng" >/dev/null
for c in $(seq "$kola"); do
  if [ $((c % 2)) = 1 ]; then poradie="nas ng"; else poradie="ng nas"; fi
  for strana in $poradie; do
    if [ "$strana" = nas ]; then port=$nas; else port=$ng; fi
    procesy=$(procesy_strany "$strana")
    read -r u0 s0 < <(cas_procesov $procesy)
    riadok=$(wrk_beh "$trvanie" "http://127.0.0.1:$port/wms/mal.bin")
    read -r u1 s1 < <(cas_procesov $procesy)
    read -r _ n _ us _ <<<"$riadok"
    awk -v s="$strana" -v n="$n" -v u=$((u1 - u0)) -v k=$((s1 - s0)) -v hz="$hz" \
      'BEGIN { printf "%s\t%.2f\t%.2f\n", s, u / hz * 1e6 / n, k / hz * 1e6 / n }' >>"$t/cas.tsv"
    printf 's\t%s\t%s\t%s\n' "$strana" "$c" "$(awk -v n="$n" -v us="$us" 'BEGIN { printf "%.0f", n / (us / 1e6) }')" |
      tee -a "$t/vysledky.tsv" >&2
  done
done
# The program's peak memory over the downloads alone: its high-water mark is reset first.
echo 5 >"/proc/$nas_pid/clear_refs"
hwm_pred=$(awk '/VmRSS/{print $2 * 1024}' "/proc/$nas_pid/status")
for c in $(seq "$kola"); do
  if [ $((c % 2)) = 1 ]; then poradie="nas ng"; else poradie="ng nas"; fi
  for strana in $poradie; do
    if [ "$strana" = nas ]; then port=$nas; else port=$ng; fi
    procesy=$(procesy_strany "$strana")
    read -r u0 s0 < <(cas_procesov $procesy)
    mbs=$(stiahni "$port")
    read -r u1 s1 < <(cas_procesov $procesy)
    read -r cu cs <"$t/curl_cas"
    awk -v s="$strana" -v p=$((u1 - u0 + s1 - s0)) -v hz="$hz" -v c="$cu $cs" \
      'BEGIN { split(c, x, " "); printf "%s\t%.2f\t%.2f\n", s, p / hz, x[1] + x[2] }' >>"$t/cas_v.tsv"
    printf 'v\t%s\t%s\t%s\n' "$strana" "$c" "$mbs" | tee -a "$t/vysledky.tsv" >&2
  done
done
hwm_po=$(awk '/VmHWM/{print $2 * 1024}' "/proc/$nas_pid/status")
zataz_po=$(cut -d' ' -f1-3 /proc/loadavg)
echo "zorvan3d resident $hwm_pred B before the downloads, peak $hwm_po B during them" >&2

# --- where the time goes ----------------------------------------------------------------------
# User and system processor time per GET of each side: the medians of its (s) rounds (from
# /proc/PID/stat around each round); and per download, the side's processor time and that of
# curl receiving it (the one that can hold a download back when a proxy does not). Printed, not
# recorded.
#
# mediany FILE FORMAT: for each side, the medians of columns 2 and 3 of its rows in FILE, printed
# with FORMAT (printf: the side's name, the two medians, the number of rounds).
mediany() {
  local strana
  for strana in nas ng; do
    awk -F'\t' -v s="$strana" -v f="$2\n" '$1 == s { a[++n] = $2; b[n] = $3 }
      function med(x, n,   i, j, y) { for (i = 2; i <= n; i++) { y = x[i]; for (j = i - 1; j > 0 && x[j] > y; j--) x[j + 1] = x[j]; x[j + 1] = y }
        return n % 2 ? x[(n + 1) / 2] : (x[n / 2] + x[n / 2 + 1]) / 2 }
      END { printf f, s == "nas" ? "zorvan3d" : "nginx", med(a, n), med(b, n), n }' "$1" >&2
  done
}
mediany "$t/cas.tsv" '%s: user %.1f µs, system %.1f µs of processor time per GET (medians of %d rounds)'
mediany "$t/cas_v.tsv" '%s: %.2f s of processor time per 1 GiB download, curl %.2f s (medians of %d rounds)'

# The program's allocator calls per GET over 2000 GETs in a row on one connection (ROZBOR=1; perf
# uprobes on the allocator's entry points: tcmalloc's when the program is linked with it, else
# glibc's malloc). Printed, not recorded.
if [ "${ROZBOR:-1}" = 1 ]; then
  kniznica=$(grep -o '/[^ ]*libtcmalloc[^ ]*\.so[^ ]*' "/proc/$nas_pid/maps" | head -1 || true)
  if [ -n "$kniznica" ]; then body=(tc_malloc tc_new tc_newarray tc_new_nothrow tc_calloc tc_realloc)
  else kniznica=$(grep -o '/[^ ]*libc\.so[^ ]*' "/proc/$nas_pid/maps" | head -1); body=(malloc); fi
  perf probe -q -d 'zv_alok:*' >/dev/null 2>&1 || true
  udalosti=()
  declare -A adresy=()  # entry points that are one function under several names count once
  for b in "${body[@]}"; do
    a=$(nm -D "$kniznica" 2>/dev/null | awk -v b="$b" '$3 == b {print $1}')
    [ -n "$a" ] && [ -z "${adresy[$a]:-}" ] || continue
    adresy[$a]=1
    if perf probe -q -x "$kniznica" --add "zv_alok:$b=$b" >/dev/null 2>&1; then udalosti+=("zv_alok:$b"); fi
  done
  if [ ${#udalosti[@]} -gt 0 ]; then
    curl -s -o /dev/null "http://127.0.0.1:$nas/wms/mal.bin?[1-200]"
    pocty=$(perf stat -x, -e "$(IFS=,; echo "${udalosti[*]}")" -p "$nas_pid" -- \
      curl -s -o /dev/null "http://127.0.0.1:$nas/wms/mal.bin?[1-2000]" 2>&1 >/dev/null | awk -F, '{s += $1} END {print s}')
    awk -v p="$pocty" 'BEGIN { printf "zorvan3d: %.1f allocator calls per GET\n", p / 2000 }' >&2
    perf probe -q -d 'zv_alok:*' >/dev/null 2>&1 || true
  else
    echo "allocator calls not counted: perf probe could not place uprobes in $kniznica" >&2
  fi
fi

# --- summary --------------------------------------------------------------------------------------
# Which build was measured: the release build (and so this one) is profile-guided by default.
if grep -q '^ZV_PGO:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  druh="the program built with its profile (ZV_PGO)"
else
  druh="the program built without a profile"
fi
python3 - "$t/vysledky.tsv" "$zdroj/bench/README.md" "$zapis" "$hwm_pred" "$hwm_po" "$(nproc)" \
  "$zataz_pred" "$zataz_po" "$prikaz" "$jadra" "$jadra_sluzby" "$jadra_wrk" "$kola" "$trvanie" \
  "$spojenia" "$vlakna" "$(date -u +%Y-%m-%d)" "$druh" <<'PY'
import statistics, sys
(vysledky, readme, zapis, hwm0, hwm1, nproc, z_pred, z_po, prikaz, jadra, jadra_sluzby, jadra_wrk,
 kola, trvanie, spojenia, vlakna, datum, druh) = sys.argv[1:]
riadky = [l.split("\t") for l in open(vysledky).read().splitlines()]
nastavenie = (f"{nproc} CPU, load {z_pred} before, {z_po} after (shared machine); proxies on cores "
              f"{jadra}, the service on {jadra_sluzby}, wrk -t{vlakna} -c{spojenia} and curl on "
              f"{jadra_wrk}; {kola} alternating rounds ((s) {trvanie} each); {druh}; `{prikaz.strip()}`")
nazvy = {"s": "(s) 1 KiB answer", "v": "(v) 1 GiB answer, one download"}
jednotka = {"s": "req/s", "v": "MB/s"}
vystup = []
for p in "sv":
    hodnoty = lambda s: [float(r[3]) for r in riadky if r[0] == p and r[1] == s]
    nas, ng = hodnoty("nas"), hodnoty("ng")
    pomery = [a / b for a, b in zip(nas, ng)]
    med = statistics.median
    vystup.append(
        f"| {datum} | {nazvy[p]} | {med(nas):.0f} {jednotka[p]} ({min(nas):.0f}–{max(nas):.0f}) "
        f"| {med(ng):.0f} {jednotka[p]} ({min(ng):.0f}–{max(ng):.0f}) "
        f"| {med(nas) / med(ng):.2f} ({min(pomery):.2f}–{max(pomery):.2f}) | "
        + (nastavenie if p == "s" else "same run") + " |")
vystup.append(f"| {datum} | (v) the program's peak memory during the downloads | {int(hwm1)} B "
              f"({int(hwm0)} B resident before) | — | {int(hwm1) / 2**30:.4f} of the answer | same run |")
print("\n".join(vystup))
if zapis == "1":
    text = open(readme, encoding="utf-8").read()
    znacka = "<!-- proxy_program -->\n"
    if znacka in text:
        i = text.index(znacka) + len(znacka)
        text = text[:i] + "\n".join(vystup) + "\n" + text[i:]
        open(readme, "w", encoding="utf-8").write(text)
PY
