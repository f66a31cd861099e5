'use strict';
// What the browser checks share: the machine's own Chromium started headless (nothing is
// downloaded; ZV_CHROMIUM, default /usr/bin/chromium; playwright-core through NODE_PATH), one
// page whose console errors and page errors are collected, and the exit on failure.
const { chromium } = require('playwright-core');

// Runs `telo(strana, konzola)` on a new page at `url` (loaded) and closes the browser after.
async function naStranke(url, telo, moznostiStrany = {}) {
  const prehliadac = await chromium.launch({
    executablePath: process.env.ZV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // Playwright adds --no-sandbox itself unless chromiumSandbox is asked for; the sandbox
    // cannot start as root, so it is asked for only for other users.
    chromiumSandbox: !(process.getuid?.() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--use-angle=swiftshader',
      '--enable-unsafe-swiftshader'],
    timeout: 60000,
  });
  try {
    const strana = await prehliadac.newPage(moznostiStrany);
    const konzola = [];
    strana.on('console', (m) => { if (m.type() === 'error') konzola.push(m.text()); });
    strana.on('pageerror', (e) => konzola.push(String(e)));
    await strana.goto(url, { waitUntil: 'load', timeout: 60000 });
    return await telo(strana, konzola);
  } finally {
    await prehliadac.close();
  }
}

// Runs the script's main; a failure goes to standard error with exit status 1.
function spusti(main) {
  main().catch((e) => {
    process.stderr.write(`${e && e.stack ? e.stack : e}\n`);
    process.exit(1);
  });
}

module.exports = { naStranke, spusti };
