#!/usr/bin/env python3
"""Generates the payloads of the demo job: a coloured point cloud of a building corner (binary
float and byte arrays with a JSON manifest) and a plan-view image of it.

    generuj_ukazku.py OUT_DIR

Writes OUT_DIR/cast1/mracno/{manifest.json,body.f32,farby.u8} and OUT_DIR/cast2/nahlad/podorys.png.
The output is the same on every run (fixed seed, no time stamps), so the packed job only changes
when this script does. Only the standard library is used (python3 is part of Debian 12).
"""
import json
import os
import random
import struct
import sys
import zlib

# Survey origin of the local coordinates (a point in S-JTSK, metres); the cloud itself is stored
# relative to it so that float32 keeps millimetres.
POCIATOK = (-563420.0, -1235180.0, 245.0)

DLZKA_A = 12.0   # wall along +x
DLZKA_B = 9.0    # wall along +y
VYSKA = 7.0
SOKEL = 0.6
OKNA_A = [(1.6, 3.1), (4.6, 6.1), (7.6, 9.1)]
OKNA_B = [(1.5, 3.0), (5.0, 6.5)]
DVERE_A = (10.2, 11.2)
PODLAZIA = [(1.0, 2.4), (4.3, 5.7)]
HLBKA_OKNA = 0.18


def obmedz(v):
    return max(0, min(255, int(round(v))))


def farba(rng, zaklad, rozptyl):
    return tuple(obmedz(c + rng.uniform(-rozptyl, rozptyl)) for c in zaklad)


def v_otvore(u, z, okna, dvere):
    for (u0, u1) in okna:
        for (z0, z1) in PODLAZIA:
            if u0 <= u <= u1 and z0 <= z <= z1:
                return True
    if dvere and dvere[0] <= u <= dvere[1] and 0.0 <= z <= 2.2:
        return True
    return False


def stena(rng, body, dlzka, okna, dvere, na_bod):
    """Points of one facade; na_bod(u, hlbka, z) turns facade coordinates into x, y, z."""
    plocha = dlzka * VYSKA
    for _ in range(int(plocha * 190)):
        u = rng.uniform(0.0, dlzka)
        z = rng.uniform(0.0, VYSKA)
        if v_otvore(u, z, okna, dvere):
            # glass and frame, set back into the wall
            body.append((*na_bod(u, HLBKA_OKNA, z), farba(rng, (62, 78, 96), 10)))
            continue
        if z < SOKEL:
            c = farba(rng, (118, 114, 108), 14)
        else:
            c = farba(rng, (226, 204, 168), 12)
        body.append((*na_bod(u, rng.gauss(0.0, 0.004), z), c))


def generuj():
    rng = random.Random(20261218)
    body = []
    # wall A lies on y = 0 and faces -y; wall B lies on x = 0 and faces -x
    stena(rng, body, DLZKA_A, OKNA_A, DVERE_A, lambda u, h, z: (u, h, z))
    stena(rng, body, DLZKA_B, OKNA_B, None, lambda u, h, z: (h, u, z))
    # cornice along both walls
    for _ in range(5200):
        pozdlz = rng.uniform(-0.35, DLZKA_A + DLZKA_B)
        z = rng.uniform(VYSKA, VYSKA + 0.35)
        von = rng.uniform(-0.35, 0.0)
        if pozdlz < DLZKA_A:
            p = (pozdlz, von, z)
        else:
            p = (von, pozdlz - DLZKA_A, z)
        body.append((*p, farba(rng, (150, 62, 44), 12)))
    # ground outside the building: pavement along the walls, grass further out
    for _ in range(26000):
        x = rng.uniform(-6.0, DLZKA_A + 1.0)
        y = rng.uniform(-6.0, DLZKA_B + 1.0)
        if x > 0.0 and y > 0.0:
            continue
        if x <= 0.0 and y <= 0.0:
            odstup = (x * x + y * y) ** 0.5
        else:
            odstup = -x if x <= 0.0 else -y
        if odstup < 1.8:
            c = farba(rng, (150, 148, 144), 12)
        else:
            c = farba(rng, (86, 138, 62), 20)
        body.append((x, y, rng.gauss(0.0, 0.01), c))
    return body


def png(sirka, vyska, pixely):
    def kus(typ, data):
        return (struct.pack(">I", len(data)) + typ + data
                + struct.pack(">I", zlib.crc32(typ + data) & 0xFFFFFFFF))
    riadky = b"".join(b"\x00" + bytes(pixely[r * sirka * 3:(r + 1) * sirka * 3])
                      for r in range(vyska))
    return (b"\x89PNG\r\n\x1a\n"
            + kus(b"IHDR", struct.pack(">IIBBBBB", sirka, vyska, 8, 2, 0, 0, 0))
            + kus(b"IDAT", zlib.compress(riadky, 9))
            + kus(b"IEND", b""))


def podorys(body, mn, mx):
    """Plan view: each pixel shows the colour of its highest point."""
    mierka = 16  # pixels per metre
    sirka = int((mx[0] - mn[0]) * mierka) + 1
    vyska = int((mx[1] - mn[1]) * mierka) + 1
    najvyssie = [None] * (sirka * vyska)
    for (x, y, z, c) in body:
        i = int((x - mn[0]) * mierka)
        j = vyska - 1 - int((y - mn[1]) * mierka)
        k = j * sirka + i
        if najvyssie[k] is None or najvyssie[k][0] < z:
            najvyssie[k] = (z, c)
    pixely = bytearray()
    for v in najvyssie:
        pixely += bytes(v[1]) if v else b"\xff\xff\xff"
    return png(sirka, vyska, pixely)


def main():
    if len(sys.argv) != 2:
        sys.exit("použitie: generuj_ukazku.py VÝSTUPNÝ_ADRESÁR")
    ciel = sys.argv[1]
    mracno = os.path.join(ciel, "cast1", "mracno")
    nahlad = os.path.join(ciel, "cast2", "nahlad")
    os.makedirs(mracno, exist_ok=True)
    os.makedirs(nahlad, exist_ok=True)

    body = generuj()
    mn = [min(b[i] for b in body) for i in range(3)]
    mx = [max(b[i] for b in body) for i in range(3)]
    with open(os.path.join(mracno, "body.f32"), "wb") as f:
        f.write(b"".join(struct.pack("<fff", x, y, z) for (x, y, z, _) in body))
    with open(os.path.join(mracno, "farby.u8"), "wb") as f:
        f.write(b"".join(bytes(c) for (_, _, _, c) in body))
    manifest = {
        "typ": "mracno_bodov",
        "nazov": "Roh budovy",
        "pocet": len(body),
        "jednotky": "m",
        "pociatok": list(POCIATOK),
        "min": [round(v, 3) for v in mn],
        "max": [round(v, 3) for v in mx],
        "pozicie": {"cesta": "mracno/body.f32", "typ": "float32", "zlozky": 3},
        "farby": {"cesta": "mracno/farby.u8", "typ": "uint8", "zlozky": 3},
    }
    with open(os.path.join(mracno, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
        f.write("\n")
    with open(os.path.join(nahlad, "podorys.png"), "wb") as f:
        f.write(podorys(body, mn, mx))


if __name__ == "__main__":
    main()
