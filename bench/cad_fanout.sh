#!/usr/bin/env bash
# bench/cad_fanout.sh [BUILD_DIR] [STREAMS] [ROUNDS]: CAD event fan-out, the program against
# nginx with its pub/sub module nchan (libnginx-mod-nchan), on loopback.
#
# The program: a copy of BUILD_DIR/zorvan3d in a folder of its own with plugins/acad (the test
# plug-in as a CAD adapter, switched on in the run's pluginy.json), run as `zorvan3d -server`. One
# event is one POST /cad/op that makes the adapter push an event: the bridge sends the request to
# the plug-in process, the plug-in pushes a line back, the host reads it and the bridge offers the
# frame to every stream's queue, each stream writing from its own thread.
# The reference: nginx with nchan, its EventSource subscriber at /sub and publisher at /pub on one
# channel, one worker (the program serves from one process too), no access log.
# Both servers run pinned to the same processors (taskset -c 0-3), the client on others (4-7);
# zv-bench-cad-fanout opens STREAMS (default 200) event streams to each, warms up, then alternates
# rounds (default 200) between them and checks that every stream got every event.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
streams=${2:-200}
rounds=${3:-200}
servery=0-3
klient=4-7
source bench/porovnanie_spolocne.sh

modul=/usr/lib/nginx/modules/ngx_nchan_module.so
[ -r "$modul" ] || { echo "chýba $modul (apt-get install libnginx-mod-nchan)" >&2; exit 1; }

# --- the program -------------------------------------------------------------------------------
mkdir -p "$t/exe/plugins" "$t/data" "$t/lad/Zorvan/ZU_Rezero"
cp "$build/zorvan3d" "$t/exe/zorvan3d"
printf '#!/bin/sh\nexport ZV_TP_ID=acad\nexec %q "$@"\n' "$(realpath "$build/zv-test-plugin")" >"$t/exe/plugins/acad"
chmod 755 "$t/exe/plugins/acad"
printf '{\n  "zapnute": {\n    "acad": true\n  },\n  "konfiguracia": {}\n}' >"$t/lad/Zorvan/ZU_Rezero/pluginy.json"
zv=$(volny_port)
LOCALAPPDATA="$t/lad" taskset -c "$servery" "$t/exe/zorvan3d" -server -port "$zv" -data "$t/data" >"$t/zv.out" 2>&1 &
zv_pid=$!
pids+=("$zv_pid")
cakaj_na_riadok "$t/zv.out" '^http://' "$zv_pid"
# The first event stream starts the switched-on adapter.
curl -sN --max-time 1 "http://127.0.0.1:$zv/cad/udalosti" >/dev/null || true
koniec=$((SECONDS + 30))
until curl -s "http://127.0.0.1:$zv/cad/adapters" | grep -q '"stav":"bezi_bez_cadu"'; do
  [ "$SECONDS" -lt "$koniec" ] || { echo "adaptér sa nespustil" >&2; exit 1; }
  sleep 0.05
done

# --- nginx with nchan --------------------------------------------------------------------------
ng=$(volny_port)
mkdir -p "$t/nginx/logs" "$t/nginx/tmp"
chmod 755 "$t"
cat >"$t/nginx/nginx.conf" <<KONIEC
load_module $modul;
worker_processes 1;
pid $t/nginx/nginx.pid;
error_log $t/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $t/nginx/tmp;
  server {
    listen 127.0.0.1:$ng;
    location = /sub { nchan_subscriber eventsource; nchan_channel_id cad; }
    location = /pub { nchan_publisher; nchan_channel_id cad; nchan_message_buffer_length 1; }
  }
}
KONIEC
taskset -c "$servery" nginx -p "$t/nginx" -c "$t/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
koniec=$((SECONDS + 30))
until curl -s -o /dev/null "http://127.0.0.1:$ng/pub"; do
  [ "$SECONDS" -lt "$koniec" ] || { echo "nginx neodpovedá" >&2; exit 1; }
  sleep 0.05
done

# --- the run -----------------------------------------------------------------------------------
ulimit -n 20000
taskset -c "$klient" "$build/bench/zv-bench-cad-fanout" "$streams" "$rounds" \
  zorvan3d "http://127.0.0.1:$zv/cad/udalosti" "http://127.0.0.1:$zv/cad/op" \
  '{"adapter":"acad","op":"push","args":{"udalost":"{}","data":{"n":1}}}' \
  nginx-nchan "http://127.0.0.1:$ng/sub" "http://127.0.0.1:$ng/pub" \
  '{"typ":"push","adapter":"acad","udalost":"{}","data":{"n":1}}'
