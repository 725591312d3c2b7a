// codavel-convert --page in Chromium: code selected and copied comes without its line numbers;
// the same column of a line with Japanese and of lines without lies at the same x, and every
// line has one height. Usage: web/node.sh tests/browser/copy-and-columns.mjs CODAVEL-CONVERT
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from '../../web/chromium.mjs';

const [tool] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'codavel-browser-'));
// あ takes the columns of ab, 日本 those of abcd: each comment starts in the same column.
const source = "Sub A()\r\n\tabcd = 1 ' c\r\n\t\u3042cd = 1 ' c\r\n\t\u65e5\u672c = 1 ' c\r\n\tabcd = 1 ' c\r\nEnd Sub\r\n";
const page = (args) => {
  const file = join(work, `${args.join('')}.html`);
  writeFileSync(file, execFileSync(tool, ['--page', ...args], { input: source }));
  return pathToFileURL(file).href;
};
const browser = await launchChromium(join(work, 'profile'));
let failed = false;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'} ${what}`);
  failed ||= !ok;
};
try {
  const tab = await browser.newPage();

  const numbered = page(['--line-numbers']);
  await browser.defaultBrowserContext().overridePermissions(numbered, ['clipboard-read']);
  await tab.goto(numbered);
  // The whole block selected, as a drag would, and copied as Ctrl+C does.
  const { selected, copied } = await tab.evaluate(async () => {
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('div'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
    return { selected: getSelection().toString(), copied: await navigator.clipboard.readText() };
  });
  for (const [what, text] of [['selection', selected], ['copy', copied]]) {
    // A selection keeps the view's non-breaking spaces; a copy gives plain ones.
    const plain = text.replaceAll('\u00a0', ' ');
    check(plain.startsWith('Sub A()\n  abcd = 1'), `the ${what} starts with the code: ${JSON.stringify(text.slice(0, 20))}`);
    check(!/^\s*\d+\s/m.test(text), `no line number in the ${what}`);
  }

  for (const args of [[], ['--span', 'cmt'], ['--vba-syntax']]) {
    await tab.goto(page(args));
    const lines = await tab.evaluate(() => [...document.querySelectorAll('font, span')]
      .filter((e) => e.textContent.startsWith("'"))
      .map((e) => { const r = e.getBoundingClientRect(); return { x: r.left, top: r.top }; }));
    const what = args.join(' ') || 'font tags';
    check(lines.length === 4, `${what}: four comments found`);
    check(lines.every((l) => Math.abs(l.x - lines[0].x) < 0.5),
      `${what}: comments start at one x: ${lines.map((l) => l.x.toFixed(2)).join(' ')}`);
    const steps = lines.slice(1).map((l, i) => l.top - lines[i].top);
    check(steps.every((s) => Math.abs(s - steps[0]) < 0.5),
      `${what}: lines of one height: ${steps.map((s) => s.toFixed(2)).join(' ')}`);
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
