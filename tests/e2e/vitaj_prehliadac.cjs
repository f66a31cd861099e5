'use strict';
// Drives the welcome page in headless Chromium and prints what happened as JSON lines.
//
//   node vitaj_prehliadac.cjs URL stiahni
//       Waits for the edition cards, clicks "Stiahnuť", prints {"priebeh": text} once the
//       progress text shows sizes, then waits for the viewer's start page and prints the result.
//   node vitaj_prehliadac.cjs URL nahraj FILE
//       Waits for the list (or its error), hands FILE to the file chooser of "Mám súbor…" and
//       waits for the viewer's start page.
//
// Environment: ZV_CHROMIUM (default /usr/bin/chromium); playwright-core through NODE_PATH.
const { naStranke, spusti } = require('./prehliadac_spolocne.cjs');

async function main() {
  const [url, rezim, subor] = process.argv.slice(2);
  await naStranke(url, async (strana, konzola) => {
    await strana.waitForFunction(() => document.getElementById('vydania').textContent !== 'Načítavam ponuku…'
      || document.querySelector('.karta'), null, { timeout: 30000 });
    const vysledok = {
      titulok: await strana.title(),
      uvod: await strana.textContent('#uvod'),
      chyba: await strana.textContent('#chyba'),
      exe: await strana.textContent('#exe'),
      karty: await strana.$$eval('.karta', (ks) => ks.map((k) => ({
        nazov: k.querySelector('.nazov').textContent,
        cislo: k.querySelector('.cislo').textContent,
        popis: k.querySelector('.popis').textContent,
        vybrana: k.querySelector('input').checked,
      }))),
      stiahnutPovolene: await strana.$eval('#stiahnut', (b) => !b.disabled),
    };
    // The page moves on to the viewer's start page: the next load of the page.
    const nacitane = strana.waitForEvent('load', { timeout: 30000 });
    if (rezim === 'stiahni') {
      await strana.click('#stiahnut');
      await strana.waitForFunction(
        () => /^Sťahujem… \S+ MB z \S+ MB$/.test(document.getElementById('priebeh-text').textContent),
        null, { timeout: 30000 });
      vysledok.priebeh = await strana.textContent('#priebeh-text');
      process.stdout.write(JSON.stringify({ priebeh: vysledok.priebeh }) + '\n');
    } else {
      const [vyber] = await Promise.all([strana.waitForEvent('filechooser'), strana.click('#mam-subor')]);
      await vyber.setFiles(subor);
    }
    await nacitane;
    vysledok.adresa = strana.url();
    vysledok.viewer = await strana.textContent('body');
    vysledok.konzola = konzola;
    process.stdout.write(JSON.stringify(vysledok) + '\n');
  });
}

spusti(main);
