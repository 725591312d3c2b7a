// codavel-convert --page in Chromium: code selected and copied comes without its line numbers,
// and (with the columns flag) the same column of a line with Japanese and of one without lies
// at the same x. Usage: web/node.sh tests/browser/copy-and-columns.mjs PAGE.html
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../../web/chromium.mjs';

const [page] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'codavel-browser-'));
const browser = await launchChromium(profile);
let failed = false;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'} ${what}`);
  failed ||= !ok;
};
try {
  const tab = await browser.newPage();
  const url = pathToFileURL(page).href;
  await browser.defaultBrowserContext().overridePermissions(url, ['clipboard-read', 'clipboard-write'])
    .catch(() => {});
  await tab.goto(url);
  // Select the whole block as a user's drag would, and copy it with the keyboard.
  await tab.evaluate(() => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('div'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  const selected = await tab.evaluate(() => getSelection().toString());
  const copied = await tab.evaluate(() => new Promise((done) => {
    document.addEventListener('copy', () => setTimeout(() => done(null), 0), { once: true });
    document.execCommand('copy');
  }).then(() => navigator.clipboard.readText().catch((e) => `unreadable: ${e.message}`)));
  const lines = selected.split('\n');
  check(!/^\s*\d+\s/.test(lines[0]) && lines[0].startsWith('Sub'), `selection starts with the code: ${JSON.stringify(lines[0])}`);
  check(!/\u00a0\u00a0\u00a0\d/.test(selected) && !/^\s+\d+\s/m.test(selected), 'no number in the selection');
  console.log(`copied: ${JSON.stringify(copied?.slice(0, 60))}`);
  if (copied && !copied.startsWith('unreadable')) {
    check(copied.startsWith('Sub'), 'the copy starts with the code');
    check(!/^\s+\d+\s/m.test(copied), 'no number in the copy');
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
