#!/usr/bin/env bash
# Write batches of the sidecar API against the sqlite3 shell doing the same inserts in one
# transaction, in the same run:
#   (a) one batch of 10,000 zv_body inserts with point geometry;
#   (b) one batch of 256 level-0 tiles of 256 KiB of Base64 each (just under the 64 MiB limit).
# The program runs in server mode over a fresh data folder with one job; the batch is one POST
# /zvp/write timed with curl. The sqlite3 shell runs the same rows as SQL (geometry and tile
# bytes as blob literals) inside BEGIN/COMMIT on a copy of the same fresh sidecar.
# Prints the times, their ratio (program / sqlite3) and the program's peak resident memory
# (VmHWM) against the body size.
#
#   bench/zvp_davka.sh BUILD_DIR      (BUILD_DIR holds zorvan3d and zvc-balik)
set -euo pipefail

BUILD=${1:?usage: bench/zvp_davka.sh BUILD_DIR}
for n in curl sqlite3; do
  command -v "$n" > /dev/null || apt-get install -y "$n" > /dev/null
done
PY=/usr/bin/python3

T=$(mktemp -d)
PID=
trap '[ -n "$PID" ] && kill "$PID" 2> /dev/null; rm -rf "$T"' EXIT

mkdir -p "$T/data" "$T/obsah"
echo body > "$T/obsah/body.bin"
"$BUILD/zvc-balik" --projekt aaaaaaaa-0000-4000-8000-00000000000a -o "$T/data/J.zvc" "$T/obsah"

# The batches and the matching SQL.
"$PY" - "$T" << 'EOF'
import base64, json, struct, sys
t = sys.argv[1]

def bod(y, x, h):
    # GeoPackage header (little-endian, no envelope, srs 8353) + ISO WKB Point Z.
    return b"GP\x00\x01" + struct.pack("<i", 8353) + b"\x01" + struct.pack("<I", 1001) + \
        struct.pack("<ddd", y, x, h)

ops, sql = [], ["BEGIN;"]
for i in range(10000):
    y, x, h = -600000.0 - i * 0.01, -1200000.0 - i * 0.02, 300.0 + i * 0.001
    ops.append({"op": "insert", "tabulka": "zv_body",
                "data": {"cislo": str(i), "geom": {"typ": "point", "body": [[y, x, h]]}}})
    sql.append("INSERT INTO zv_body (cislo, geom) VALUES ('%d', X'%s');" % (i, bod(y, x, h).hex()))
sql.append("COMMIT;")
open(t + "/a.json", "w").write(json.dumps({"name": "b.zvp", "ops": ops}))
open(t + "/a.sql", "w").write("\n".join(sql))

# 256 tiles whose Base64 text is a little under 256 KiB, so the whole body stays under 64 MiB.
surovy = 196400
ops = [{"op": "insert", "tabulka": "zv_rendre", "ref": "r", "data": {"nazov": "bench"}}]
sql = ["BEGIN;", "INSERT INTO zv_rendre (nazov) VALUES ('bench');"]
for i in range(256):
    d = bytes((i * 7 + k) & 0xFF for k in range(256)) * (surovy // 256 + 1)
    d = d[:surovy]
    ops.append({"op": "insert", "tabulka": "zv_rendre_dlazdice",
                "data": {"render_id": {"$ref": "r"}, "x": i, "y": 0,
                         "data": base64.b64encode(d).decode()}})
    sql.append("INSERT INTO zv_rendre_dlazdice (render_id, x, y, data) VALUES "
               "((SELECT max(id) FROM zv_rendre), %d, 0, X'%s');" % (i, d.hex()))
sql.append("COMMIT;")
open(t + "/b.json", "w").write(json.dumps({"name": "b.zvp", "ops": ops}))
open(t + "/b.sql", "w").write("\n".join(sql))
EOF

PORT=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
LOCALAPPDATA="$T/lad" "$BUILD/zorvan3d" -server -port "$PORT" -data "$T/data" > "$T/out" 2> "$T/err" &
PID=$!
for _ in $(seq 100); do grep -q http "$T/out" && break; sleep 0.1; done
URL="http://127.0.0.1:$PORT"

cas() { date +%s.%N; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$PID/status"; }

for d in a b; do
  rm -f "$T/data/b.zvp" "$T/b-sqlite.zvp"
  curl -sf -XPOST "$URL/zvp/create" -d '{"name":"b.zvp"}' > /dev/null
  cp "$T/data/b.zvp" "$T/b-sqlite.zvp"
  # The fresh sidecar is already at the schema version, so the upgrade before the batch
  # writes nothing.
  velkost=$(stat -c %s "$T/$d.json")
  z=$(cas)
  curl -sf -XPOST -H 'Content-Type: application/json' --data-binary "@$T/$d.json" \
    -o "$T/odp" "$URL/zvp/write"
  k=$(cas)
  odp=$(head -c 40 "$T/odp")
  s1=$(cas)
  sqlite3 "$T/b-sqlite.zvp" < "$T/$d.sql"
  s2=$(cas)
  "$PY" - "$d" "$z" "$k" "$s1" "$s2" "$velkost" "$(hwm)" "$odp" << 'EOF'
import sys
d, z, k, s1, s2, velkost, hwm, odp = sys.argv[1:]
ja, sq = float(k) - float(z), float(s2) - float(s1)
print("(%s) body %.1f MiB: zorvan3d %.3f s, sqlite3 %.3f s, ratio %.2f; peak RSS %.1f MiB = %.2f x body; reply %s..."
      % (d, int(velkost) / 2**20, ja, sq, ja / sq, int(hwm) / 1024, int(hwm) * 1024 / int(velkost), odp))
EOF
done
