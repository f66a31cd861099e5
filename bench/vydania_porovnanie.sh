#!/usr/bin/env bash
# Release download throughput: vydania::Stiahni (streaming with the SHA-256 computed on the fly,
# written to "<name>.part" and renamed) against `curl -o` from the same nginx over loopback and
# against `cp` from a folder source, on one 1 GiB file of random bytes. Both sides pinned to the
# same cores, alternating rounds after a warm-up, every result checked by its SHA-256 (the
# reference outputs with sha256sum outside the timing). Prints the median seconds, the ratio
# (reference / ours: above 1 means faster) and the peak resident memory of our download.
#
#   bench/vydania_porovnanie.sh BUILD_DIR [ROUNDS]   (BUILD_DIR/bench/zv-bench-vydania)
#   JADRA=2,3 pins to other cores.
set -euo pipefail
BUILD=${1:?usage: bench/vydania_porovnanie.sh BUILD_DIR [ROUNDS]}
KOL=${2:-5}
JADRA=${JADRA:-2,3}
PROG="$BUILD/bench/zv-bench-vydania"
for n in curl nginx; do command -v "$n" > /dev/null || apt-get install -y "$n" > /dev/null; done
. "$(dirname "$0")/porovnanie_spolocne.sh"

MENO=Zorvan3D_pro_26.42.1.zvc
mkdir -p "$t/zdroj" "$t/ciel"
head -c 1073741824 /dev/urandom > "$t/zdroj/$MENO"
SHA=$(sha256sum "$t/zdroj/$MENO" | cut -d' ' -f1)
VELKOST=$(stat -c %s "$t/zdroj/$MENO")
spusti_nginx "$t/zdroj"
URL="http://127.0.0.1:$ng/$MENO"

cas() { local z k; z=$(date +%s.%N); "$@" > /dev/null; k=$(date +%s.%N); echo "$k - $z" | bc; }
nas() { rm -f "$t/ciel/$MENO"; taskset -c "$JADRA" "$PROG" "$1" "$MENO" "$MENO" "$VELKOST" "$SHA" "$t/ciel"; }
over() { [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$SHA" ] || { echo "bad output $1" >&2; exit 1; }; }

nas "http://127.0.0.1:$ng/" > /dev/null  # warm-up: the page cache holds the source
# The same work as ours: the copy and then its digest (what checking a download by hand takes).
declare -a nh rh nf rf rhs rfs
pamat=0
for i in $(seq "$KOL"); do
  rm -f "$t/ciel/r"; rh+=("$(cas taskset -c "$JADRA" curl -s -o "$t/ciel/r" "$URL")"); over "$t/ciel/r"
  v=$(nas "http://127.0.0.1:$ng/"); nh+=("${v% *}"); over "$t/ciel/$MENO"; [ "${v#* }" -gt "$pamat" ] && pamat=${v#* }
  rm -f "$t/ciel/r"; rhs+=("$(cas taskset -c "$JADRA" bash -c "curl -s -o '$t/ciel/r' '$URL' && sha256sum '$t/ciel/r'")")
  rm -f "$t/ciel/r"; rfs+=("$(cas taskset -c "$JADRA" bash -c "cp '$t/zdroj/$MENO' '$t/ciel/r' && sha256sum '$t/ciel/r'")")
  rm -f "$t/ciel/r"; rf+=("$(cas taskset -c "$JADRA" cp "$t/zdroj/$MENO" "$t/ciel/r")"); over "$t/ciel/r"
  v=$(nas "$t/zdroj"); nf+=("${v% *}"); over "$t/ciel/$MENO"; [ "${v#* }" -gt "$pamat" ] && pamat=${v#* }
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mnh=$(median "${nh[@]}"); mrh=$(median "${rh[@]}"); mnf=$(median "${nf[@]}"); mrf=$(median "${rf[@]}")
mrhs=$(median "${rhs[@]}"); mrfs=$(median "${rfs[@]}")
echo "http: curl -o + sha256sum ${mrhs}s, ratio $(echo "scale=2; $mrhs / $mnh" | bc)"
echo "folder: cp + sha256sum ${mrfs}s, ratio $(echo "scale=2; $mrfs / $mnf" | bc)"
echo "http: ours ${mnh}s, curl -o ${mrh}s, ratio $(echo "scale=2; $mrh / $mnh" | bc)"
echo "folder: ours ${mnf}s, cp ${mrf}s, ratio $(echo "scale=2; $mrf / $mnf" | bc)"
echo "peak memory of our download: $pamat B for $VELKOST B"
