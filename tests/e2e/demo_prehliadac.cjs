'use strict';
// Opens a page in headless Chromium, waits until the demo viewer marks itself done
// (data-stav on <body> is no longer "nacitava") and prints what the page rendered as one JSON
// line: {"stav", "sprava", "zakazka", "casti", "bodov", "exe", "konzola"}.
//
//   node demo_prehliadac.cjs URL [SCREENSHOT.png]
//
// With ZV_CAD_ADAPTER set to a CAD adapter's identifier it then switches that plug-in on in the
// page and waits until the page's adapter table shows it with a drawing open and then with
// another drawing (both come over the CAD bridge's event stream); the line gets "cad":
// {"stav", "vykresy", "spojenie"} (the adapter's state, the two drawing names, the stream's state).
//
// Environment: ZV_CHROMIUM (the browser, default /usr/bin/chromium); playwright-core is found
// through NODE_PATH (the demo build's node_modules). The browser is started with the machine's
// own Chromium; nothing is downloaded.
const { naStranke, spusti } = require('./prehliadac_spolocne.cjs');

// Switches the adapter on through the page and reads two successive drawings off its row.
async function sledujAdapter(strana, id) {
  await strana.click(`#pluginy button[data-id="${id}"][data-akcia="zapni"]`, { timeout: 30000 });
  // The drawing in the adapter's row once it differs from `okrem` (and is not the dash of none).
  const vykres = ([id, okrem]) => {
    const td = document.querySelector(`#adaptery tr[data-id="${id}"] td.subor`);
    return td && td.textContent !== '—' && td.textContent !== okrem ? td.textContent : '';
  };
  const prvy = await (await strana.waitForFunction(vykres, [id, ''], { timeout: 30000 })).jsonValue();
  const druhy = await (await strana.waitForFunction(vykres, [id, prvy], { timeout: 30000 })).jsonValue();
  return strana.evaluate(([id, vykresy]) => ({
    stav: document.querySelector(`#adaptery tr[data-id="${id}"] td.stav`).textContent,
    vykresy,
    spojenie: document.getElementById('cad-spojenie').textContent,
  }), [id, [prvy, druhy]]);
}

async function main() {
  const [url, snimka] = process.argv.slice(2);
  if (!url) throw new Error('použitie: node demo_prehliadac.cjs URL [SCREENSHOT.png]');
  await naStranke(url, async (strana, konzola) => {
    await strana.waitForFunction(() => document.body.dataset.stav !== 'nacitava', null, { timeout: 60000 });
    if (snimka) await strana.screenshot({ path: snimka, fullPage: true });
    const vysledok = await strana.evaluate(() => ({
      stav: document.body.dataset.stav,
      sprava: document.getElementById('stav').textContent,
      zakazka: document.getElementById('zakazka').textContent,
      casti: [...document.querySelectorAll('#casti tbody tr')].map((tr) => tr.cells[0].textContent),
      bodov: Number(document.getElementById('sekcia-scena').dataset.bodov || 0),
      exe: document.getElementById('exe').textContent,
    }));
    const adapter = process.env.ZV_CAD_ADAPTER;
    if (adapter) vysledok.cad = await sledujAdapter(strana, adapter);
    vysledok.konzola = konzola;
    process.stdout.write(JSON.stringify(vysledok) + '\n');
  }, { viewport: { width: 1280, height: 1000 } });
}

spusti(main);
