#!/usr/bin/env bash
# Write batches of the sidecar API against the sqlite3 shell doing the same inserts in one
# transaction, in the same run:
#   (a) one batch of 10,000 zv_body inserts with point geometry;
#   (b) one batch of 256 level-0 tiles of 256 KiB of Base64 each (just under the 64 MiB limit).
# The program runs in server mode over a fresh data folder with one job; a batch is one POST
# /zvp/write sent with curl. The sqlite3 shell runs the same rows as SQL (geometry and tile bytes
# as blob literals) inside BEGIN/COMMIT on a copy of the same fresh sidecar. The server and the
# shell are pinned to the same cores (taskset, CORES, default 2,3); curl runs on others (KLIENT,
# default 4). One warm-up round, then ROUNDS rounds (default 5) in alternating order; every
# round checks that both files hold the same rows. Prints the median times, their ratio
# (program / sqlite3) and its range over the rounds.
# Memory: the program's peak resident memory (VmHWM, reset through clear_refs before each body)
# above its resident memory before it, for (b) and for two refused bodies of 64 MiB: (c) lists
# nested 32 Mi deep, (d) a flat list of 32 Mi zeros as the operations.
#
#   bench/zvp_davka.sh BUILD_DIR      (BUILD_DIR holds zorvan3d and zvc-balik)
set -euo pipefail

BUILD=${1:?usage: bench/zvp_davka.sh BUILD_DIR}
CORES=${CORES:-2,3}
KLIENT=${KLIENT:-4}
ROUNDS=${ROUNDS:-5}
for n in curl sqlite3; do
  command -v "$n" > /dev/null || apt-get install -y "$n" > /dev/null
done
PY=/usr/bin/python3

T=$(mktemp -d)
PID=
trap '[ -n "$PID" ] && kill "$PID" 2> /dev/null; rm -rf "$T"' EXIT

mkdir -p "$T/data" "$T/obsah"
echo body > "$T/obsah/body.bin"
"$BUILD/zvc-balik" --projekt aaaaaaaa-0000-4000-8000-00000000000a -o "$T/data/J.zvc" "$T/obsah" > /dev/null

# The batches, the matching SQL and the refused bodies.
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

n = (64 << 20) - 64
hlava = '{"name":"b.zvp","ops":['
with open(t + "/c.json", "w") as f:
    k = (n - len(hlava) - 2) // 2
    f.write(hlava + "[" * k + "]" * k + "]}")
with open(t + "/d.json", "w") as f:
    k = (n - len(hlava) - 2) // 2
    f.write(hlava + "0," * (k - 1) + "0]}")
EOF

PORT=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
LOCALAPPDATA="$T/lad" taskset -c "$CORES" "$BUILD/zorvan3d" -server -port "$PORT" -data "$T/data" \
  > "$T/out" 2> "$T/err" &
PID=$!
for _ in $(seq 100); do grep -q http "$T/out" && break; sleep 0.1; done
URL="http://127.0.0.1:$PORT"

curl -sf -XPOST "$URL/zvp/create" -d '{"name":"b.zvp"}' > /dev/null
# The fresh sidecar is already at the schema version, so the upgrade before a batch writes
# nothing; both sides start every run from a copy of it.
cp "$T/data/b.zvp" "$T/sablona.zvp"

cas() { date +%s.%N; }
kb() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$PID/status"; }
post() {
  taskset -c "$KLIENT" curl -s -XPOST -H 'Content-Type: application/json' \
    --data-binary "@$T/$1.json" -o "$T/odp" -w '%{http_code}' "$URL/zvp/write"
}
# The rows a batch leaves, the same text for both files when they hold the same rows.
obsah() {
  sqlite3 "$1" "SELECT cislo, hex(geom) FROM zv_body ORDER BY fid;
                SELECT x, y, length(data), hex(substr(data, 1, 16)), hex(substr(data, -16))
                  FROM zv_rendre_dlazdice ORDER BY id;" | md5sum
}

ja_a=() sq_a=() ja_b=() sq_b=()
for kolo in $(seq 0 "$ROUNDS"); do
  for d in a b; do
    program() {
      cp "$T/sablona.zvp" "$T/data/b.zvp"
      local z k kod
      z=$(cas)
      kod=$(post "$d")
      k=$(cas)
      [ "$kod" = 200 ] && grep -q '"ok":true' "$T/odp" || { echo "($d) reply $kod: $(head -c 200 "$T/odp")" >&2; exit 1; }
      ja=$("$PY" -c "print($k - $z)")
    }
    shell() {
      cp "$T/sablona.zvp" "$T/sq.zvp"
      local z k
      z=$(cas)
      taskset -c "$CORES" sqlite3 "$T/sq.zvp" < "$T/$d.sql"
      k=$(cas)
      sq=$("$PY" -c "print($k - $z)")
    }
    if [ $((kolo % 2)) -eq 0 ]; then program; shell; else shell; program; fi
    [ "$(obsah "$T/data/b.zvp")" = "$(obsah "$T/sq.zvp")" ] || { echo "($d) the rows differ" >&2; exit 1; }
    [ "$kolo" -eq 0 ] && continue  # warm-up
    eval "ja_$d+=($ja); sq_$d+=($sq)"
  done
done

"$PY" - "${ja_a[*]}" "${sq_a[*]}" "${ja_b[*]}" "${sq_b[*]}" "$(stat -c %s "$T/a.json")" "$(stat -c %s "$T/b.json")" << 'EOF'
import statistics, sys
for d, ja, sq, n in (("a", sys.argv[1], sys.argv[2], sys.argv[5]), ("b", sys.argv[3], sys.argv[4], sys.argv[6])):
    ja, sq = [float(x) for x in ja.split()], [float(x) for x in sq.split()]
    pomery = [x / y for x, y in zip(ja, sq)]
    print("(%s) body %.1f MiB, %d rounds: zorvan3d median %.3f s, sqlite3 median %.3f s, ratio of medians %.2f (rounds %.2f-%.2f)"
          % (d, int(n) / 2**20, len(ja), statistics.median(ja), statistics.median(sq),
             statistics.median(ja) / statistics.median(sq), min(pomery), max(pomery)))
EOF

for d in b c d; do
  cp "$T/sablona.zvp" "$T/data/b.zvp"
  echo 5 > "/proc/$PID/clear_refs"  # resets VmHWM to the current resident size
  pred=$(kb VmRSS)
  kod=$(post "$d")
  spicka=$(kb VmHWM)
  velkost=$(stat -c %s "$T/$d.json")
  "$PY" -c "
p, s, n = $pred * 1024, $spicka * 1024, $velkost
print('(%s) body %.1f MiB, reply $kod %s: peak RSS %.1f MiB = %.2f x body, %.1f MiB above the %.1f MiB before = %.2f x body'
      % ('$d', n / 2**20, open('$T/odp').read(70).strip(), s / 2**20, s / n, (s - p) / 2**20, p / 2**20, (s - p) / n))"
done
