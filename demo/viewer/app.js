'use strict';
// The demo viewer. Everything it shows comes from the program's own HTTP interface:
//   - "info": the information document;
//   - the job's containers named in the start address (?zvc=a.zvc,b.zvc), read with byte-range
//     requests: the 128-byte header, the 16-byte footer, the SQLite catalog image between them
//     (opened with sql.js), then single payloads, checked against their XXH64 and decoded
//     (Zstandard with fzstd) exactly as the program's own reader does;
//   - the point cloud named by a manifest payload, drawn with WebGL.
// When it has finished, successfully or not, it sets data-stav on <body> to "hotovo" or "chyba".

(function () {
  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- page state and helpers

  function oznacStav(stav, text) {
    document.body.dataset.stav = stav;
    $('stav').textContent = text;
  }

  function bunka(text, trieda) {
    const td = document.createElement('td');
    td.textContent = text;
    if (trieda) td.className = trieda;
    return td;
  }

  function pridajRiadok(tbody, bunky) {
    const tr = document.createElement('tr');
    for (const b of bunky) tr.appendChild(b);
    tbody.appendChild(tr);
  }

  function velkost(n) {
    if (n < 1024) return `${n} B`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
    return `${(n / 1024 / 1024).toFixed(2)} MiB`;
  }

  const latin1 = new TextDecoder('latin1');
  const utf8 = new TextDecoder('utf-8');

  // ---------------------------------------------------------------- XXH64 (seed 0)

  const M64 = (1n << 64n) - 1n;
  const P1 = 11400714785074694791n;
  const P2 = 14029467366897019727n;
  const P3 = 1609587929392839161n;
  const P4 = 9650029242287828579n;
  const P5 = 2870177450012600261n;

  const rotl = (x, r) => ((x << r) | (x >> (64n - r))) & M64;
  const kolo = (acc, vstup) => (rotl((acc + vstup * P2) & M64, 31n) * P1) & M64;
  const zlej = (acc, v) => (((acc ^ kolo(0n, v)) * P1) + P4) & M64;

  function xxh64(b) {
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const n = b.length;
    let i = 0;
    let h;
    if (n >= 32) {
      let v1 = (P1 + P2) & M64;
      let v2 = P2;
      let v3 = 0n;
      let v4 = (M64 + 1n - P1) & M64;
      for (; i + 32 <= n; i += 32) {
        v1 = kolo(v1, dv.getBigUint64(i, true));
        v2 = kolo(v2, dv.getBigUint64(i + 8, true));
        v3 = kolo(v3, dv.getBigUint64(i + 16, true));
        v4 = kolo(v4, dv.getBigUint64(i + 24, true));
      }
      h = (rotl(v1, 1n) + rotl(v2, 7n) + rotl(v3, 12n) + rotl(v4, 18n)) & M64;
      h = zlej(zlej(zlej(zlej(h, v1), v2), v3), v4);
    } else {
      h = P5;
    }
    h = (h + BigInt(n)) & M64;
    for (; i + 8 <= n; i += 8) {
      h ^= kolo(0n, dv.getBigUint64(i, true));
      h = ((rotl(h, 27n) * P1) + P4) & M64;
    }
    if (i + 4 <= n) {
      h ^= (BigInt(dv.getUint32(i, true)) * P1) & M64;
      h = ((rotl(h, 23n) * P2) + P3) & M64;
      i += 4;
    }
    for (; i < n; i++) {
      h ^= (BigInt(b[i]) * P5) & M64;
      h = (rotl(h, 11n) * P1) & M64;
    }
    h ^= h >> 33n;
    h = (h * P2) & M64;
    h ^= h >> 29n;
    h = (h * P3) & M64;
    h ^= h >> 32n;
    return h;
  }

  // ---------------------------------------------------------------- byte ranges

  // Reads bytes od..po (inclusive) of a file of the program; returns them with the file's size
  // from Content-Range. Anything but 206 is an error: the demo relies on ranges, it never falls
  // back to downloading a whole container. Fewer bytes than asked (the file ends earlier) are an
  // error unless `kratsie` allows them.
  async function citajRozsah(url, od, po, kratsie = false) {
    const r = await fetch(url, { headers: { Range: `bytes=${od}-${po}` }, cache: 'no-store' });
    if (r.status !== 206) {
      throw new Error(`${url}: na rozsah bajtov ${od}-${po} prišla odpoveď ${r.status} namiesto 206`);
    }
    const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers.get('Content-Range') || '');
    if (!m || Number(m[1]) !== od) {
      throw new Error(`${url}: neočakávaný Content-Range ${JSON.stringify(r.headers.get('Content-Range'))}`);
    }
    const bajty = new Uint8Array(await r.arrayBuffer());
    if (bajty.length !== po - od + 1 && !(kratsie && bajty.length < po - od + 1)) {
      throw new Error(`${url}: prišlo ${bajty.length} B namiesto ${po - od + 1} B`);
    }
    return { bajty, celkom: Number(m[3]) };
  }

  // ---------------------------------------------------------------- the container format

  const MAGIA = 'ZVC_V300';
  const MAGIA_KONCA = 'ZVC_END\0';
  const HLAVICKA = 128;
  const PATA = 16;

  function citajHlavicku(b) {
    if (latin1.decode(b.subarray(0, 8)) !== MAGIA) {
      throw new Error('neplatná magická hlavička (nie je to .zvc)');
    }
    if (b[8] !== 3) {
      throw new Error(`nepodporovaná verzia formátu: major=${b[8]} (podporované 3)`);
    }
    const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
    return {
      major: b[8],
      minor: b[9],
      projekt: latin1.decode(b.subarray(10, 46)),
      autor: latin1.decode(b.subarray(46, 82)),
      vytvorene: dv.getBigInt64(82, true),
    };
  }

  // The catalog offset from the footer, checked against the file size.
  function citajPatu(b, velkostSuboru) {
    if (latin1.decode(b.subarray(8, 16)) !== MAGIA_KONCA) {
      throw new Error('chýba footer magic — súbor je neúplný alebo orezaný');
    }
    const s = new DataView(b.buffer, b.byteOffset, b.byteLength).getBigInt64(0, true);
    if (s < BigInt(HLAVICKA) || s > BigInt(velkostSuboru - PATA)) {
      throw new Error(`chýba footer magic — súbor je neúplný alebo orezaný: sqlite offset ${s} mimo rozsah súboru`);
    }
    return Number(s);
  }

  function riadkyDotazu(db, sql) {
    const vysledok = [];
    const st = db.prepare(sql);
    try {
      while (st.step()) vysledok.push(st.getAsObject());
    } finally {
      st.free();
    }
    return vysledok;
  }

  // Opens one container over HTTP: header, footer, then the catalog.
  async function otvorCast(SQL, meno) {
    const url = '/' + encodeURIComponent(meno);
    const { bajty: hl, celkom } = await citajRozsah(url, 0, HLAVICKA - 1, true);
    if (hl.length < HLAVICKA) {
      throw new Error('neplatná magická hlavička (nie je to .zvc): nedá sa prečítať hlavička: EOF');
    }
    const hlavicka = citajHlavicku(hl);
    if (celkom < HLAVICKA + PATA) {
      throw new Error(`chýba footer magic — súbor je neúplný alebo orezaný: súbor príliš krátky (${celkom} B)`);
    }
    const { bajty: pata } = await citajRozsah(url, celkom - PATA, celkom - 1);
    const ofsetKatalogu = citajPatu(pata, celkom);
    const dlzkaKatalogu = celkom - PATA - ofsetKatalogu;
    if (dlzkaKatalogu === 0) throw new Error('katalóg je prázdny');
    const { bajty: obraz } = await citajRozsah(url, ofsetKatalogu, celkom - PATA - 1);

    const db = new SQL.Database(obraz);
    try {
      // The checksum is a signed 64-bit integer; as hexadecimal text it keeps all 64 bits,
      // which a JavaScript number would not. NULL reads as 0.
      const riadky = riadkyDotazu(db,
        `SELECT id, cesta, ofset, dlzka, dlzka_raw, mime_typ, compression,
                printf('%016x', ifnull(checksum_xxh, 0)) AS xxh, ifnull(lod_uroven, 0) AS lod
           FROM payloady ORDER BY id`);
      const meta = new Map();
      for (const r of riadkyDotazu(db, 'SELECT kluc, hodnota FROM meta')) meta.set(r.kluc, r.hodnota);
      return { meno, url, velkost: celkom, hlavicka, dlzkaKatalogu, riadky, meta };
    } finally {
      db.close();
    }
  }

  // Reads and verifies one payload: the stored bytes must hash to the catalog's checksum, a
  // Zstandard payload must decode and match its recorded length.
  async function citajPayload(polozka) {
    const { cast, riadok } = polozka;
    const ulozene = riadok.dlzka === 0
      ? new Uint8Array(0)
      : (await citajRozsah(cast.url, riadok.ofset, riadok.ofset + riadok.dlzka - 1)).bajty;
    if (xxh64(ulozene).toString(16).padStart(16, '0') !== riadok.xxh) {
      throw new Error(`poškodený payload (checksum nesedí): ${riadok.cesta}`);
    }
    switch (riadok.compression) {
      case 'none':
        return ulozene;
      case 'zstd': {
        let obsah;
        try {
          obsah = fzstd.decompress(ulozene);
        } catch (e) {
          throw new Error(`nepodporovaná kompresia: zstd ${JSON.stringify(riadok.cesta)}: ${e.message || e}`);
        }
        if (riadok.dlzka_raw !== null && obsah.length !== riadok.dlzka_raw) {
          throw new Error(`poškodený payload (checksum nesedí): dĺžka po dekompresii ${obsah.length} != ${riadok.dlzka_raw} (${riadok.cesta})`);
        }
        return obsah;
      }
      default:
        throw new Error(`nepodporovaná kompresia: ${riadok.compression} (${riadok.cesta})`);
    }
  }

  // The job's merged view: for each path the row of the later container (parts come sorted by
  // name), inside one container the row with the larger id.
  function zlucenyPohlad(casti) {
    const pohlad = new Map();
    for (const cast of casti) {
      for (const riadok of cast.riadky) pohlad.set(riadok.cesta, { cast, riadok });
    }
    return new Map([...pohlad].sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)));
  }

  // ---------------------------------------------------------------- rendering the tables

  function ukazInfo(info) {
    $('exe').textContent = typeof info.exe === 'string' ? info.exe : '(neznáma verzia)';
    const tbody = $('info').tBodies[0];
    for (const kluc of Object.keys(info).sort()) {
      const hodnota = info[kluc];
      pridajRiadok(tbody, [bunka(kluc),
        bunka(typeof hodnota === 'string' ? hodnota : JSON.stringify(hodnota), 'kod')]);
    }
  }

  // The packer stamps a container with Unix seconds; other writers may not, so anything that is
  // no plausible date is shown as the bare number.
  function casVytvorenia(ts) {
    const s = Number(ts);
    if (!Number.isSafeInteger(s) || s <= 0 || s > 253402300799) return String(ts);
    return new Date(s * 1000).toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
  }

  function ukazCasti(casti) {
    const tbody = $('casti').tBodies[0];
    for (const c of casti) {
      const h = c.hlavicka;
      pridajRiadok(tbody, [
        bunka(c.meno), bunka(velkost(c.velkost), 'cislo'), bunka(`${h.major}.${h.minor}`),
        bunka(h.projekt, 'kod'), bunka(h.autor, 'kod'), bunka(casVytvorenia(h.vytvorene), 'cislo'),
        bunka(`${c.riadky.length} súborov, ${velkost(c.dlzkaKatalogu)}`),
      ]);
    }
  }

  function ukazPayloady(pohlad) {
    const tbody = $('payloady').tBodies[0];
    for (const [cesta, { cast, riadok }] of pohlad) {
      pridajRiadok(tbody, [
        bunka(cesta, 'kod'), bunka(cast.meno), bunka(riadok.mime_typ), bunka(riadok.compression),
        bunka(velkost(riadok.dlzka), 'cislo'),
        bunka(riadok.dlzka_raw === null ? '—' : velkost(riadok.dlzka_raw), 'cislo'),
        bunka(String(riadok.lod), 'cislo'),
      ]);
    }
  }

  async function ukazPoznamku(pohlad) {
    for (const [cesta, polozka] of pohlad) {
      if (!cesta.endsWith('.txt')) continue;
      $('poznamka').textContent = utf8.decode(await citajPayload(polozka));
      $('sekcia-poznamka').hidden = false;
      return;
    }
  }

  async function ukazObrazok(pohlad) {
    for (const [cesta, polozka] of pohlad) {
      if (!/^image\//.test(polozka.riadok.mime_typ) && !/\.(png|jpe?g|webp|svg)$/i.test(cesta)) continue;
      const typ = /^image\//.test(polozka.riadok.mime_typ) ? polozka.riadok.mime_typ : '';
      const blob = new Blob([await citajPayload(polozka)], { type: typ });
      const img = $('obrazok');
      await new Promise((hotovo, zlyhanie) => {
        img.onload = hotovo;
        img.onerror = () => zlyhanie(new Error(`obrázok ${cesta} sa nedá zobraziť`));
        img.src = URL.createObjectURL(blob);
      });
      img.alt = cesta;
      $('obrazok-popis').textContent = `${cesta} (${polozka.cast.meno}), ${img.naturalWidth} × ${img.naturalHeight} px`;
      $('sekcia-obrazok').hidden = false;
      return;
    }
  }

  // ---------------------------------------------------------------- the point cloud

  async function nacitajMracno(pohlad) {
    for (const [cesta, polozka] of pohlad) {
      if (!cesta.endsWith('manifest.json')) continue;
      let manifest;
      try {
        manifest = JSON.parse(utf8.decode(await citajPayload(polozka)));
      } catch (e) {
        if (e instanceof SyntaxError) continue;
        throw e;
      }
      if (!manifest || manifest.typ !== 'mracno_bodov') continue;
      const pocet = manifest.pocet;
      const vyber = (popis, typ) => {
        const p = popis && pohlad.get(popis.cesta);
        if (!p) throw new Error(`${cesta}: chýba ${popis ? popis.cesta : 'popis poľa'}`);
        if (popis.typ !== typ || popis.zlozky !== 3) throw new Error(`${cesta}: nečakaný typ poľa ${popis.cesta}`);
        return p;
      };
      const [bp, bf] = await Promise.all([
        citajPayload(vyber(manifest.pozicie, 'float32')),
        citajPayload(vyber(manifest.farby, 'uint8')),
      ]);
      if (bp.length !== pocet * 12 || bf.length !== pocet * 3) {
        throw new Error(`${cesta}: polia nemajú ${pocet} bodov`);
      }
      // Copies keep the float array aligned whatever the decoder returned.
      const pozicie = new Float32Array(bp.slice().buffer);
      return { manifest, pozicie, farby: bf, cesta };
    }
    return null;
  }

  const SHADER_V = `
    attribute vec3 aPoz;
    attribute vec3 aFarba;
    uniform mat4 uMvp;
    uniform float uVelkost;
    varying vec3 vFarba;
    void main() {
      gl_Position = uMvp * vec4(aPoz, 1.0);
      gl_PointSize = uVelkost;
      vFarba = aFarba;
    }`;
  const SHADER_F = `
    precision mediump float;
    varying vec3 vFarba;
    void main() { gl_FragColor = vec4(vFarba, 1.0); }`;

  function shader(gl, typ, zdroj) {
    const s = gl.createShader(typ);
    gl.shaderSource(s, zdroj);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
    return s;
  }

  // Column-major 4×4 matrices, just what an orbiting camera needs.
  function nasob(a, b) {
    const c = new Float32Array(16);
    for (let i = 0; i < 4; i++) {
      for (let j = 0; j < 4; j++) {
        let s = 0;
        for (let k = 0; k < 4; k++) s += a[k * 4 + j] * b[i * 4 + k];
        c[i * 4 + j] = s;
      }
    }
    return c;
  }

  function perspektiva(fov, pomer, blizko, daleko) {
    const f = 1 / Math.tan(fov / 2);
    const m = new Float32Array(16);
    m[0] = f / pomer; m[5] = f;
    m[10] = (daleko + blizko) / (blizko - daleko); m[11] = -1;
    m[14] = (2 * daleko * blizko) / (blizko - daleko);
    return m;
  }

  function rotaciaX(u) {
    const c = Math.cos(u), s = Math.sin(u);
    return new Float32Array([1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1]);
  }

  function rotaciaZ(u) {
    const c = Math.cos(u), s = Math.sin(u);
    return new Float32Array([c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]);
  }

  function posun(x, y, z) {
    return new Float32Array([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]);
  }

  function spravaSceny(text) {
    const p = $('scena-sprava');
    p.textContent = text;
    p.hidden = false;
  }

  // Draws the cloud and keeps orbiting it. Returns false when WebGL is not available.
  function kresliMracno(mracno) {
    const platno = $('scena');
    const gl = platno.getContext('webgl', { antialias: true, preserveDrawingBuffer: true });
    if (!gl) return false;

    const program = gl.createProgram();
    gl.attachShader(program, shader(gl, gl.VERTEX_SHADER, SHADER_V));
    gl.attachShader(program, shader(gl, gl.FRAGMENT_SHADER, SHADER_F));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);

    const naBuffer = (data, meno, velkostZlozky, typ, normalizovat) => {
      const buf = gl.createBuffer();
      gl.bindBuffer(gl.ARRAY_BUFFER, buf);
      gl.bufferData(gl.ARRAY_BUFFER, data, gl.STATIC_DRAW);
      const loc = gl.getAttribLocation(program, meno);
      gl.enableVertexAttribArray(loc);
      gl.vertexAttribPointer(loc, velkostZlozky, typ, normalizovat, 0, 0);
    };
    naBuffer(mracno.pozicie, 'aPoz', 3, gl.FLOAT, false);
    naBuffer(mracno.farby, 'aFarba', 3, gl.UNSIGNED_BYTE, true);

    const mn = mracno.manifest.min, mx = mracno.manifest.max;
    const stred = [0, 1, 2].map((i) => (mn[i] + mx[i]) / 2);
    const polomer = Math.hypot(mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]) / 2 || 1;
    const uMvp = gl.getUniformLocation(program, 'uMvp');
    gl.uniform1f(gl.getUniformLocation(program, 'uVelkost'), 2.0 * (window.devicePixelRatio || 1));
    gl.enable(gl.DEPTH_TEST);

    const kamera = { azimut: -2.3, sklon: 1.15, vzdialenost: 2.6 * polomer, auto: true };
    let tah = null;
    platno.addEventListener('pointerdown', (e) => {
      tah = { x: e.clientX, y: e.clientY };
      kamera.auto = false;
      platno.setPointerCapture(e.pointerId);
    });
    platno.addEventListener('pointermove', (e) => {
      if (!tah) return;
      kamera.azimut += (e.clientX - tah.x) * 0.01;
      kamera.sklon = Math.min(Math.PI - 0.05, Math.max(0.05, kamera.sklon - (e.clientY - tah.y) * 0.01));
      tah = { x: e.clientX, y: e.clientY };
    });
    platno.addEventListener('pointerup', () => { tah = null; });
    platno.addEventListener('wheel', (e) => {
      e.preventDefault();
      kamera.vzdialenost = Math.min(10 * polomer, Math.max(0.3 * polomer,
        kamera.vzdialenost * Math.exp(e.deltaY * 0.001)));
    }, { passive: false });

    const kresli = () => {
      const sirka = Math.round(platno.clientWidth * (window.devicePixelRatio || 1)) || platno.width;
      const vyska = Math.round(sirka * 9 / 16);
      if (platno.width !== sirka || platno.height !== vyska) {
        platno.width = sirka;
        platno.height = vyska;
      }
      gl.viewport(0, 0, platno.width, platno.height);
      gl.clearColor(0.114, 0.125, 0.149, 1);
      gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT);
      // survey coordinates have z up: tilt the scene, turn it about z, move it in front of us
      let mvp = posun(-stred[0], -stred[1], -stred[2]);
      mvp = nasob(rotaciaZ(kamera.azimut), mvp);
      mvp = nasob(rotaciaX(-kamera.sklon), mvp);
      mvp = nasob(posun(0, 0, -kamera.vzdialenost), mvp);
      mvp = nasob(perspektiva(Math.PI / 4, platno.width / platno.height, polomer * 0.05, polomer * 20), mvp);
      gl.uniformMatrix4fv(uMvp, false, mvp);
      gl.drawArrays(gl.POINTS, 0, mracno.manifest.pocet);
    };
    const slucka = () => {
      if (kamera.auto) kamera.azimut += 0.003;
      kresli();
      requestAnimationFrame(slucka);
    };
    kresli();
    requestAnimationFrame(slucka);
    return true;
  }

  // ---------------------------------------------------------------- plug-ins and CAD adapters

  // The plug-ins come from the information document ("pluginy"); the CAD adapters from the CAD
  // bridge's event stream, whose first frame ("snimka") lists them and whose later frames carry
  // each adapter's state and open drawing ("stav") and the events the adapters push ("push").
  // Switching a plug-in goes through the plug-in API, which answers with the plug-in's new state.
  const adaptery = new Map();  // id -> StavAdaptera, as the stream left it

  function ukazPlugin(tr, p) {
    tr.replaceChildren(bunka(p.nazov || p.id), bunka(p.druh, 'kod'), bunka(p.stav, 'kod'),
      bunka(p.zapnuty ? 'áno' : 'nie'));
    const td = document.createElement('td');
    const b = document.createElement('button');
    b.type = 'button';
    b.dataset.id = p.id;
    b.dataset.akcia = p.zapnuty ? 'vypni' : 'zapni';
    b.textContent = p.zapnuty ? 'Vypnúť' : 'Zapnúť';
    b.onclick = () => prepniPlugin(tr, b);
    td.appendChild(b);
    tr.appendChild(td);
  }

  async function prepniPlugin(tr, b) {
    b.disabled = true;
    try {
      const r = await fetch(`pluginy/${encodeURIComponent(b.dataset.id)}/${b.dataset.akcia}`, { method: 'POST' });
      const o = await r.json();
      if (!o.ok) throw new Error(o.chyba ? o.chyba.sprava : `HTTP ${r.status}`);
      ukazPlugin(tr, o.plugin);
    } catch (e) {
      b.disabled = false;
      $('stav').textContent = `Plugin ${b.dataset.id}: ${e.message || e}`;
    }
  }

  function ukazAdaptery() {
    const tbody = $('adaptery').tBodies[0];
    tbody.replaceChildren();
    for (const a of adaptery.values()) {
      const stav = bunka(a.stav, 'stav kod');
      stav.dataset.stav = a.stav;
      const tr = document.createElement('tr');
      tr.dataset.id = a.id;
      tr.append(bunka(a.nazov || a.id), bunka(a.cad || '—'), stav, bunka(a.subor || '—', 'subor'),
        bunka(a.od || '—', 'kod'));
      tbody.appendChild(tr);
    }
    $('adaptery-prazdne').hidden = adaptery.size > 0;
  }

  function zapisUdalost(text) {
    const li = document.createElement('li');
    li.textContent = `${new Date().toLocaleTimeString('sk')}  ${text}`;
    const zoznam = $('cad-udalosti');
    zoznam.prepend(li);
    while (zoznam.children.length > 20) zoznam.lastChild.remove();
  }

  function sledujCad() {
    const spojenie = $('cad-spojenie');
    const prud = new EventSource('cad/udalosti');
    prud.onopen = () => { spojenie.textContent = 'spojené'; };
    prud.onerror = () => { spojenie.textContent = 'obnovujem spojenie…'; };
    prud.addEventListener('snimka', (e) => {
      adaptery.clear();
      for (const a of JSON.parse(e.data).adaptery) adaptery.set(a.id, a);
      ukazAdaptery();
    });
    prud.addEventListener('stav', (e) => {
      const u = JSON.parse(e.data);
      const a = adaptery.get(u.adapter);
      if (!a) return;
      a.stav = u.stav || '';
      a.subor = u.subor || '';
      ukazAdaptery();
      zapisUdalost(`${u.adapter}: stav ${a.stav}${a.subor ? `, výkres ${a.subor}` : ''}`);
    });
    prud.addEventListener('push', (e) => {
      const u = JSON.parse(e.data);
      zapisUdalost(`${u.adapter}: ${u.udalost} ${u.data === undefined ? '' : JSON.stringify(u.data)}`);
    });
  }

  // Without a plug-in host the information document has no "pluginy" and there is no bridge.
  function ukazPluginy(info) {
    if (!Array.isArray(info.pluginy)) return;
    const tbody = $('pluginy').tBodies[0];
    for (const p of info.pluginy) {
      const tr = document.createElement('tr');
      ukazPlugin(tr, p);
      tbody.appendChild(tr);
    }
    if (info.cad) for (const a of info.cad.adaptery) adaptery.set(a.id, a);
    ukazAdaptery();
    $('sekcia-pluginy').hidden = false;
    sledujCad();
  }

  // ---------------------------------------------------------------- start

  async function nacitajJson(cesta) {
    const r = await fetch(cesta, { cache: 'no-cache' });
    if (!r.ok) throw new Error(`${cesta}: HTTP ${r.status}`);
    return r.json();
  }

  async function hlavicka() {
    // The application's own files, served by the program like any other viewer file.
    const [zostava, build] = await Promise.all([
      nacitajJson('zostava.json').catch(() => ({})),
      nacitajJson('_build.json').catch(() => ({})),
    ]);
    if (zostava.nazov) $('produkt').textContent = zostava.nazov;
    if (build.cislo) $('verzia').textContent = build.variant ? `${build.cislo} · ${build.variant}` : build.cislo;
  }

  async function start() {
    await hlavicka();
    const info = await nacitajJson('info');
    ukazInfo(info);
    ukazPluginy(info);

    const casti = (new URLSearchParams(location.search).get('zvc') || '')
      .split(',').map((s) => s.trim()).filter(Boolean);
    if (casti.length === 0) {
      $('zakazka').textContent = '(žiadna)';
      spravaSceny('Program nenašiel žiadnu zákazku.');
      oznacStav('hotovo', 'Bez zákazky');
      return;
    }
    $('zakazka').textContent = casti[0].replace(/\.zvc$/, '');

    const SQL = await initSqlJs({ locateFile: (subor) => `vendor/${subor}` });
    const otvorene = await Promise.all(casti.map((m) => otvorCast(SQL, m)));
    ukazCasti(otvorene);
    const nazov = otvorene.map((c) => c.meta.get('nazov')).find(Boolean);
    if (nazov) $('popis').textContent = nazov;
    if (otvorene.some((c) => c.meta.has('origin_x'))) {
      const m = otvorene.find((c) => c.meta.has('origin_x')).meta;
      $('popis').textContent += ` — georeferencované, počiatok ${m.get('origin_x')}, ${m.get('origin_y') || '?'}`;
    }

    const pohlad = zlucenyPohlad(otvorene);
    ukazPayloady(pohlad);
    await Promise.all([ukazPoznamku(pohlad), ukazObrazok(pohlad)]);

    const mracno = await nacitajMracno(pohlad);
    if (!mracno) {
      spravaSceny('Zákazka nemá mračno bodov.');
    } else {
      $('mracno-popis').textContent =
        `${mracno.manifest.nazov || mracno.cesta}, ${mracno.manifest.pocet.toLocaleString('sk')} bodov`;
      $('sekcia-scena').dataset.bodov = String(mracno.manifest.pocet);
      if (!kresliMracno(mracno)) spravaSceny('WebGL nie je v tomto prehliadači k dispozícii — mračno sa nedá vykresliť.');
    }
    oznacStav('hotovo', `Načítané: ${otvorene.length} ${otvorene.length === 1 ? 'časť' : 'časti'}, ${pohlad.size} súborov`);
  }

  start().catch((e) => {
    console.error(e);
    oznacStav('chyba', `Chyba: ${e && e.message ? e.message : e}`);
  });
})();
