// The browser edition's size and speed, in Debian's headless Chromium: the page's size as it
// is and compressed, the time from opening it from disk to ready, and the time of converting
// 1 MiB of real VBA (the engine alone, and the button's whole road to the clipboard).
// Environment: as web/node.sh sets it, and CODAVEL_SOURCE, a VBA source file to repeat.
// Usage: web/node.sh web/measure.mjs [RUNS]
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

import { launchChromium } from './chromium.mjs';

const runs = Number(process.argv[2] ?? 10);
const pagePath = resolve(process.env.CODAVEL_PAGE);

const page = readFileSync(pagePath);
const gzip = gzipSync(page, { level: 9 }).length;
const brotli = brotliCompressSync(page, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
console.log(`page: ${page.length} bytes, gzip -9 ${gzip}, brotli ${brotli}`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `median ${median(values).toFixed(1)} ms (min ${Math.min(...values).toFixed(1)}, max ${Math.max(...values).toFixed(1)})`;

const profile = mkdtempSync(join(tmpdir(), 'codavel-measure-'));
const browser = await launchChromium(profile);
const session = await browser.target().createCDPSession();

async function open() {
  const context = await browser.createBrowserContext();
  await session.send('Browser.grantPermissions', {
    browserContextId: context.id, permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'],
  });
  const tab = await context.newPage();
  await tab.goto(pathToFileURL(pagePath).href);
  await tab.waitForSelector('html[data-ready]');
  return tab;
}

try {
  // From the start of the navigation to the engine ready and the buttons enabled.
  const ready = [];
  for (let i = 0; i < runs; ++i) {
    const tab = await open();
    ready.push(await tab.evaluate(() => performance.getEntriesByName('codavel-ready')[0].startTime));
    await tab.browserContext().close();
  }
  console.log(`ready from disk: first ${ready[0].toFixed(1)} ms; ${range(ready)} over ${runs} fresh tabs`);

  const source = readFileSync(process.env.CODAVEL_SOURCE, 'utf8');
  const text = source.repeat(Math.ceil((1 << 20) / source.length)).slice(0, 1 << 20);
  const tab = await open();
  for (const [name, options] of [
    ['bold, blue, tab 4', { chkColBold: true, chkColColor: true }],
    ['VBA reading', { mnuVbaSyntax: true }],
    ['rich copy, span markup', { chkCommentStyle: true, mnuRichCopy: true }],
  ]) {
    await tab.evaluate((value, checks) => {
      const $ = (id) => document.getElementById(id);
      for (const id of ['chkColBold', 'chkColColor', 'mnuVbaSyntax', 'mnuRichCopy']) $(id).checked = false;
      $('chkCommentColor').checked = true;
      for (const id of Object.keys(checks)) $(id).checked = true;
      $('mmoTabSpace').value = '4';
      $('mmoSource').value = value;
    }, text, options);
    const times = { engine: [], view: [], whole: [] };
    for (let i = 0; i < runs; ++i) {
      await tab.evaluate(() => performance.clearMeasures());
      // A real click: the clipboard takes a write only from a user's gesture.
      await tab.click('#cmdConvertClip');
      await tab.waitForFunction(() => performance.getEntriesByName('codavel-convert').length > 0
        || document.getElementById('dlgError').open, { polling: 1 });
      const measured = await tab.evaluate(() => ['engine', 'view', 'convert']
        .map((name) => performance.getEntriesByName(`codavel-${name}`)[0]?.duration));
      if (measured[2] === undefined) throw new Error(await tab.$eval('#lblError', (e) => e.textContent));
      [times.engine[i], times.view[i], times.whole[i]] = measured;
    }
    times.output = await tab.$eval('#mmoHTML', (view) => view.value.length);
    console.log(`1 MiB (${text.length} characters, ${times.output} out), ${name}: engine ${range(times.engine)}; button to view ${range(times.view)}; to clipboard ${range(times.whole)}`);
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
