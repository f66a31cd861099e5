#!/usr/bin/env bash
# Checks the layering of src/: a module may include only itself and the modules before it in
# the order below, and nothing under src/ includes a file of tests/ or tools/. Prints every
# offending include and exits 1 when there is one.
#   scripts/vrstvy.sh [ROOT]      (ROOT: the source tree, default: this script's tree)
set -euo pipefail
koren="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
exec python3 - "$koren" <<'PY'
import pathlib, re, sys

PORADIE = ["zaklad", "platforma", "http", "zvc", "zvcread", "zvpsrv", "vydania", "protokol",
           "pluginy", "cadmost", "sluzby", "viewsrv", "zorvan3d"]
uroven = {m: i for i, m in enumerate(PORADIE)}
koren = pathlib.Path(sys.argv[1])
src = koren / "src"
vklad = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
chyby = []
for subor in sorted(src.rglob("*")):
    if subor.suffix not in (".h", ".cpp", ".in") or not subor.is_file():
        continue
    rel = subor.relative_to(src)
    modul = rel.parts[0]
    if modul not in uroven:
        chyby.append(f"{subor.relative_to(koren)}: folder {modul!r} is no module of the layering")
        continue
    for cislo, riadok in enumerate(subor.read_text(errors="replace").splitlines(), 1):
        m = vklad.match(riadok)
        if not m:
            continue
        cesta = m.group(1)
        kde = f"{subor.relative_to(koren)}:{cislo}: #include \"{cesta}\""
        # A file beside the including one belongs to its own module.
        if "/" not in cesta and (subor.parent / cesta).exists():
            continue
        if ".." in pathlib.PurePosixPath(cesta).parts:
            chyby.append(f"{kde}: climbs out of its folder")
            continue
        prvy = cesta.split("/", 1)[0]
        mimo = any((koren / d / cesta).exists() for d in ("tests", "tools"))
        if mimo and not (src / cesta).exists():
            chyby.append(f"{kde}: src/ includes a file of tests/ or tools/")
            continue
        if prvy in uroven and uroven[prvy] > uroven[modul]:
            chyby.append(f"{kde}: {modul} may not include {prvy}, which comes after it")
        elif prvy not in uroven and "/" in cesta:
            chyby.append(f"{kde}: {prvy!r} is no module of src/")
for c in chyby:
    print(c)
if chyby:
    print(f"layering: {len(chyby)} offending include(s); order: {' < '.join(PORADIE)}",
          file=sys.stderr)
    sys.exit(1)
PY
