// The browser edition as a user meets it, in Debian's Chromium without a display: pasting,
// the button, the clipboard's forms, files and workbooks by dialog and drop, the error box, the
// options after a reload, saving, and every request the page makes. Results are compared with
// codavel-convert on the same text.
// Environment: CODAVEL_PAGE, CODAVEL_CONVERT, CODAVEL_OFFICE (the folder of the real
// workbook), CODAVEL_NODE_MODULES (where puppeteer-core is installed).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { launchChromium } from '../chromium.mjs';

const pagePath = resolve(process.env.CODAVEL_PAGE);
const pageUrl = pathToFileURL(pagePath).href;
const cli = resolve(process.env.CODAVEL_CONVERT);
const workbook = join(resolve(process.env.CODAVEL_OFFICE), 'vba-web', 'VBA-Web - Blank.xlsm');

const work = mkdtempSync(join(tmpdir(), 'codavel-web-'));
let browser;
let browserSession;
const requests = []; // every request of every page: { url, finished }
let strayHits = 0; // requests that reached the test's own server
let strayServer;
let strayOrigin;

before(async () => {
  browser = await launchChromium(join(work, 'profile'));
  browserSession = await browser.target().createCDPSession();
  strayServer = http.createServer((request, response) => {
    strayHits += 1;
    response.end();
  });
  await new Promise((done) => strayServer.listen(0, '127.0.0.1', done));
  strayOrigin = `http://127.0.0.1:${strayServer.address().port}`;
});

after(async () => {
  await browser?.close();
  strayServer?.close();
  rmSync(work, { recursive: true, force: true });
});

// ---- Helpers -------------------------------------------------------------------------------

// A fresh page in a context of its own (its own storage), with the clipboard granted.
async function openPage() {
  const context = await browser.createBrowserContext();
  await browserSession.send('Browser.grantPermissions', {
    browserContextId: context.id,
    permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'],
  });
  const page = await context.newPage();
  page.on('request', (request) => {
    const entry = { url: request.url(), finished: false };
    requests.push(entry);
    request.entry = entry;
  });
  page.on('requestfinished', (request) => {
    if (request.entry) request.entry.finished = true;
  });
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(pageUrl);
  await page.waitForSelector('html[data-ready]');
  return page;
}

async function closePage(page) {
  await page.browserContext().close();
}

async function withPage(body) {
  const page = await openPage();
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'errors in the page');
  } finally {
    await closePage(page);
  }
}

function runCli(args, input) {
  const run = spawnSync(cli, args, { input, maxBuffer: 1 << 28 });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString('utf8') };
}

// codavel-convert's message without its program name (and the file name it puts first).
function cliMessage(run) {
  return run.stderr.trim().replace(/^codavel-convert: /, '');
}

const defaults = {
  CommentColor: true, CommentClass: '', ColBold: false, ColColor: false, TabSpace: '2',
  VbaSyntax: false, RichCopy: false,
};

function cliArgs(o) {
  const args = o.CommentColor ? [] : ['--span', o.CommentClass];
  if (o.ColBold) args.push('--bold');
  if (o.ColColor) args.push('--blue');
  if (o.VbaSyntax) args.push('--vba-syntax');
  return [...args, '--tab-space', o.TabSpace];
}

// What the view and the clipboard's text hold after converting `text`: the fragment and the
// line break the view adds.
function expectedResult(text, o, convertArgs = []) {
  const run = runCli([...cliArgs(o), ...convertArgs], Buffer.from(text, 'utf8'));
  assert.equal(run.status, 0, run.stderr);
  return `${run.stdout.toString('utf8')}\r\n`;
}

// The controls set as the options say (the class box takes line breaks as LF).
async function setOptions(page, o) {
  await page.evaluate((options) => {
    const set = (id, key, value) => {
      const control = document.getElementById(id);
      if (control[key] === value) return;
      control[key] = value;
      control.dispatchEvent(new Event(key === 'value' ? 'input' : 'change', { bubbles: true }));
    };
    set(options.CommentColor ? 'chkCommentColor' : 'chkCommentStyle', 'checked', true);
    set('mmoCommentClass', 'value', options.CommentClass.replace(/\r\n/g, '\n'));
    set('chkColBold', 'checked', options.ColBold);
    set('chkColColor', 'checked', options.ColColor);
    set('mmoTabSpace', 'value', options.TabSpace);
    set('mnuVbaSyntax', 'checked', options.VbaSyntax);
    set('mnuRichCopy', 'checked', options.RichCopy);
  }, o);
}

const conversions = (page) => page.evaluate(
  () => performance.getEntriesByName('codavel-convert').length);

// Runs `act` and waits until a conversion has ended or the error box is open.
async function converting(page, act) {
  const before = await conversions(page);
  await act();
  await page.waitForFunction((n) => performance.getEntriesByName('codavel-convert').length > n
    || document.getElementById('dlgError').open, {}, before);
}

async function convertPasted(page, text) {
  await page.$eval('#mmoSource', (area, value) => { area.value = value; }, text);
  await converting(page, () => page.click('#cmdConvertClip'));
}

// The view's text in the window's form (CR LF), and what the error box says (or null).
const viewText = (page) => page.$eval('#mmoHTML', (view) => view.value.replace(/\n/g, '\r\n'));
const errorText = (page) => page.evaluate(() => (document.getElementById('dlgError').open
  ? document.getElementById('lblError').textContent : null));

async function closeError(page) {
  await page.click('#cmdErrorOk');
  await page.waitForFunction(() => !document.getElementById('dlgError').open);
}

const clipboardText = (page) => page.evaluate(() => navigator.clipboard.readText());

async function clipboardForms(page) {
  return page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    const forms = {};
    for (const type of item.types) forms[type] = await (await item.getType(type)).text();
    return forms;
  });
}

// What the browser's clipboard makes of `html` as text/html: it parses and rewrites it.
async function asClipboardHtml(page, html) {
  return page.evaluate(async (value) => {
    await navigator.clipboard.write([new ClipboardItem({
      'text/html': new Blob([value], { type: 'text/html' }),
    })]);
    const [item] = await navigator.clipboard.read();
    return (await item.getType('text/html')).text();
  }, html);
}

// A deterministic generator, so that a failing case can be run again from its seed.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6D2B79F5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Code-like text made of the pieces the conversion treats specially, in every line-break form.
const pieces = ['Sub ', 'End Sub', 'Dim x As String', ' = ', '"a \'b"', "' note", 'Rem x', ' _',
  '<', '>', '&', '"', "'", ' ', '\t', '\t\t', '\r\n', '\n', '\r', '\r\r\n', 'If', 'Then', 'x1',
  '日本語', 'ｱｲｳ', 'é', '😀', ':', 'REM', '&H1F', '_'];

function randomText(next, length) {
  let text = '';
  while (text.length < length) text += pieces[Math.floor(next() * pieces.length)];
  return text;
}

// ---- Conversion and the clipboard ----------------------------------------------------------

const sample = "Sub Test()\n\tMsgBox \"a<b\" ' it's\r' note\r\nEnd Sub";

describe('conversion and the clipboard', () => {
  test('pasted text converts on the button and on Ctrl+Enter; the clipboard holds the view', async () => {
    await withPage(async (page) => {
      await page.evaluate((text) => navigator.clipboard.writeText(text), sample);
      await page.focus('#mmoSource');
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyV', { commands: ['paste'] });
      await page.keyboard.up('Control');
      assert.equal(await page.$eval('#mmoSource', (a) => a.value), sample.replace(/\r\n?/g, '\n'));

      await converting(page, () => page.click('#cmdConvertClip'));
      const expected = expectedResult(sample, defaults);
      assert.equal(await viewText(page), expected);
      assert.equal(await clipboardText(page), expected);

      const bold = { ...defaults, ColBold: true };
      await setOptions(page, bold);
      await page.focus('#mmoTabSpace');
      await converting(page, async () => {
        await page.keyboard.down('Control');
        await page.keyboard.press('Enter');
        await page.keyboard.up('Control');
      });
      assert.equal(await clipboardText(page), expectedResult(sample, bold));
    });
  });

  test('an empty paste area takes the clipboard\'s text, as the window\'s button does', async () => {
    await withPage(async (page) => {
      await page.evaluate((text) => navigator.clipboard.writeText(text), sample);
      await converting(page, () => page.click('#cmdConvertClip'));
      assert.equal(await page.$eval('#mmoSource', (a) => a.value), sample.replace(/\r\n?/g, '\n'));
      assert.equal(await clipboardText(page), expectedResult(sample, defaults));
    });
  });

  test('without the Clipboard API (a plain-HTTP host) the copy command puts both forms', async () => {
    await withPage(async (page) => {
      const o = { ...defaults, RichCopy: true };
      await setOptions(page, o);
      await page.evaluate(() => navigator.clipboard.writeText('before'));
      await page.evaluate(() => { delete Navigator.prototype.clipboard; });
      await convertPasted(page, sample);
      assert.equal(await errorText(page), null);
      // Read in another page of the same browser: this one has no API left.
      const reader = await page.browserContext().newPage();
      await reader.goto(pageUrl);
      const forms = await clipboardForms(reader);
      assert.equal(forms['text/plain'], expectedResult(sample, o));
      assert.match(forms['text/html'], /^<div style="font-family:/);
    });
  });

  test('rich copy adds the self-contained form as text/html, as --page writes its body', async () => {
    await withPage(async (page) => {
      for (const o of [
        { ...defaults, RichCopy: true, ColBold: true, ColColor: true },
        { ...defaults, RichCopy: true, CommentColor: false, CommentClass: 'vb-comment', VbaSyntax: true },
      ]) {
        await setOptions(page, o);
        await convertPasted(page, sample);
        const forms = await clipboardForms(page);
        assert.equal(forms['text/plain'], expectedResult(sample, o));
        const document = runCli([...cliArgs(o), '--page'], Buffer.from(sample)).stdout.toString();
        const body = document.slice(document.indexOf('<body>\r\n') + 8, document.indexOf('\r\n</body>'));
        assert.match(body, /^<div style="font-family:/);
        assert.equal(forms['text/html'], await asClipboardHtml(page, body));
      }
    });
  });
});

// ---- The same bytes as codavel-convert -----------------------------------------------------

describe('the same bytes as codavel-convert', () => {
  test('random texts under every option set', async () => {
    const seed = Number(process.env.CODAVEL_SEED ?? Date.now() % 100000);
    const next = random(seed);
    const tabs = ['2', '0', '-3', ' 3', '$A', '0x10', '7'];
    const marks = [
      { CommentColor: true, CommentClass: '' },
      { CommentColor: false, CommentClass: 'vb-comment' },
      { CommentColor: false, CommentClass: 'a"b\r\nc' },
      { CommentColor: false, CommentClass: '' },
    ];
    await withPage(async (page) => {
      let cases = 0;
      for (const mark of marks) {
        for (let flags = 0; flags < 16; ++flags) {
          const o = {
            ...mark, ColBold: (flags & 1) !== 0, ColColor: (flags & 2) !== 0,
            VbaSyntax: (flags & 4) !== 0, RichCopy: (flags & 8) !== 0,
            TabSpace: tabs[Math.floor(next() * tabs.length)],
          };
          await setOptions(page, o);
          const text = randomText(next, 1 + Math.floor(next() * 300));
          await convertPasted(page, text);
          const expected = expectedResult(text, o);
          const label = `seed ${seed}, options ${JSON.stringify(o)}, text ${JSON.stringify(text)}`;
          assert.equal(await viewText(page), expected, label);
          assert.equal(await clipboardText(page), expected, label);
          cases += 1;
        }
      }
      assert.equal(cases, marks.length * 16);
    });
  });

  test('a tab width that is not an integer is refused with the window\'s message', async () => {
    await withPage(async (page) => {
      for (const tab of ['abc', '3 ', '', '+', '0x', '2147483648']) {
        const o = { ...defaults, TabSpace: tab };
        await setOptions(page, o);
        await page.evaluate(() => navigator.clipboard.writeText('before'));
        await convertPasted(page, 'a\tb');
        const run = runCli(cliArgs(o), Buffer.from('a\tb'));
        assert.equal(run.status, 1);
        assert.equal(cliMessage(run), `'${tab}' は整数ではありません`);
        assert.equal(await errorText(page), `${cliMessage(run)}.`, `TabSpace ${JSON.stringify(tab)}`);
        assert.equal(await viewText(page), '');
        assert.equal(await clipboardText(page), 'before');
        await closeError(page);
        // Without a tab the width is never read.
        await convertPasted(page, 'a b');
        assert.equal(await viewText(page), expectedResult('a b', o));
      }
    });
  });
});

// ---- Text files ----------------------------------------------------------------------------

const japanese = "Sub 挨拶()\r\n\tMsgBox \"こんにちは\" ' 日本語のコメント\r\nEnd Sub\r\n";

function encodeShiftJis(text) {
  // Node has no Shift-JIS encoder; these characters' codes, from the JIS X 0208 table.
  const codes = {
    挨: [0x88, 0xA5], 拶: [0x8E, 0x41], こ: [0x82, 0xB1], ん: [0x82, 0xF1], に: [0x82, 0xC9],
    ち: [0x82, 0xBF], は: [0x82, 0xCD], 日: [0x93, 0xFA], 本: [0x96, 0x7B], 語: [0x8C, 0xEA],
    の: [0x82, 0xCC], コ: [0x83, 0x52], メ: [0x83, 0x81], ン: [0x83, 0x93], ト: [0x83, 0x67],
  };
  const bytes = [];
  for (const c of text) bytes.push(...(codes[c] ?? [c.charCodeAt(0)]));
  return Buffer.from(bytes);
}

function utf16(text, bigEndian) {
  const le = Buffer.from(`\uFEFF${text}`, 'utf16le');
  return bigEndian ? le.swap16() : le;
}

// Each file, its bytes, and the text the window reads from them.
const textFiles = [
  ['shift-jis.txt', encodeShiftJis(japanese), japanese],
  ['utf8-bom-lf.txt', Buffer.concat([Buffer.from([0xEF, 0xBB, 0xBF]), Buffer.from(japanese.replace(/\r\n/g, '\n'))]), japanese.replace(/\r\n/g, '\n')],
  ['utf16le.txt', utf16(japanese, false), japanese],
  ['utf16be.txt', utf16(japanese, true), japanese],
  // Valid Shift-JIS too (two half-width katakana), but UTF-8 comes first.
  ['utf8-also-shift-jis.txt', Buffer.from('café\r\n'), 'café\r\n'],
  ['windows-1252.txt', Buffer.from('caf\xE9 \x80 \x81\r\n', 'latin1'), 'café € \x81\r\n'],
  ['odd-utf16.txt', Buffer.from([0xFF, 0xFE, 0x41]), 'ÿþA'],
];

async function chooseFile(page, button, path) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click(button)]);
  await converting(page, () => chooser.accept([path]));
}

// A drop of real files (or of text) on the result view, as the system hands them to the
// browser. (The paste area takes dropped text itself.)
async function dropFiles(page, paths, items = []) {
  const session = await page.createCDPSession();
  const box = await (await page.$('#mmoHTML')).boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  const data = { items, files: paths, dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await session.send('Input.dispatchDragEvent', { type, x, y, data });
  }
  await session.detach();
}

describe('text files', () => {
  test('each encoding the window reads converts as codavel-convert converts its text', async () => {
    await withPage(async (page) => {
      for (const [name, bytes, text] of textFiles) {
        const path = join(work, name);
        writeFileSync(path, bytes);
        await chooseFile(page, '#cmdConvertFile', path);
        assert.equal(await errorText(page), null, name);
        assert.equal(await viewText(page), expectedResult(text, defaults), name);
        assert.equal(await clipboardText(page), expectedResult(text, defaults), name);
      }
      // Shift-JIS bytes converted as bytes, as codavel-convert does, read the same.
      const sjis = runCli(cliArgs(defaults), encodeShiftJis(japanese)).stdout;
      assert.equal(`${new TextDecoder('shift_jis').decode(sjis)}\r\n`, expectedResult(japanese, defaults));
    });
  });

  test('a Shift-JIS file dropped on the page converts; its name is kept for saving', async () => {
    await withPage(async (page) => {
      const path = join(work, 'dropped.bas');
      writeFileSync(path, encodeShiftJis(japanese));
      const o = { ...defaults, ColBold: true, VbaSyntax: true };
      await setOptions(page, o);
      await converting(page, () => dropFiles(page, [path]));
      assert.equal(await viewText(page), expectedResult(japanese, o));
      assert.equal(await page.$eval('#mmoSource', (a) => a.value), japanese.replace(/\r\n/g, '\n'));

      const downloads = await allowDownloads(page, 'downloads-drop');
      await download(downloads, 'dropped.htm', () => page.click('#mnuSaveAs'));
    });
  });

  test('text dropped on the page converts as pasted text does', async () => {
    await withPage(async (page) => {
      await converting(page, () => dropFiles(page, [], [{ mimeType: 'text/plain', data: sample }]));
      assert.equal(await viewText(page), expectedResult(sample, defaults));
      assert.equal(await clipboardText(page), expectedResult(sample, defaults));
    });
  });

  test('files the window refuses are refused with its messages', async () => {
    await withPage(async (page) => {
      const nul = join(work, 'nul.txt');
      writeFileSync(nul, Buffer.from('a\0b'));
      const nul16 = join(work, 'nul16.txt');
      writeFileSync(nul16, utf16('a\0b', false));
      const big = join(work, 'big.txt');
      writeFileSync(big, '');
      truncateSync(big, 64 * 1024 * 1024 + 1);
      const cases = [
        [nul, 'ファイル nul.txt は NUL 文字を含むため読み込めません.'],
        [nul16, 'ファイル nul16.txt は NUL 文字を含むため読み込めません.'],
        [big, '文字列の大きさが メモ の制限を越えました.'],
      ];
      for (const [path, message] of cases) {
        await page.$eval('#mmoHTML', (view) => { view.value = 'old'; });
        await chooseFile(page, '#cmdConvertFile', path);
        assert.equal(await errorText(page), message);
        assert.equal(await viewText(page), '', 'the view is cleared first');
        await closeError(page);
      }
      await dropFiles(page, [nul, big]);
      await page.waitForFunction(() => document.getElementById('dlgError').open);
      assert.equal(await errorText(page),
        '複数のファイルがドロップされました。変換するファイルを一つだけドロップしてください.');
    });
  });
});

// ---- Office files --------------------------------------------------------------------------

const kinds = { standard: '標準モジュール', class: 'クラスモジュール', document: 'ドキュメント', form: 'フォーム' };

async function openWorkbook(page, open) {
  await open();
  await page.waitForFunction(() => document.getElementById('dlgModules').open);
  return page.$$eval('#lstModules tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

const windows1252 = (bytes) => new TextDecoder('windows-1252').decode(bytes);

describe('Office files', () => {
  test('the workbook\'s modules are listed with their kinds and convert as --module and --all', async () => {
    await withPage(async (page) => {
      const o = { ...defaults, ColBold: true, VbaSyntax: true, TabSpace: '4' };
      await setOptions(page, o);
      const list = runCli(['--list', workbook]).stdout.toString().trim().split('\n')
        .map((line) => line.split('\t')).map(([name, kind]) => [name, kinds[kind]]);
      assert.equal(list.length, 8);

      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#cmdConvertOffice')]);
      assert.deepEqual(await openWorkbook(page, () => chooser.accept([workbook])), list);
      const index = list.findIndex(([name]) => name === 'WebHelpers');
      await page.click(`#lstModules tbody tr:nth-child(${index + 1})`);
      await converting(page, () => page.click('#cmdModuleConvert'));
      const module = runCli([...cliArgs(o), '--module', 'WebHelpers', workbook]);
      assert.equal(module.status, 0, module.stderr);
      assert.equal(await viewText(page), `${windows1252(module.stdout)}\r\n`);
      assert.equal(await clipboardText(page), `${windows1252(module.stdout)}\r\n`);

      // Dropped, then すべて.
      assert.deepEqual(await openWorkbook(page, () => dropFiles(page, [workbook])), list);
      await converting(page, () => page.click('#cmdModuleAll'));
      const all = runCli([...cliArgs(o), '--all', workbook]);
      assert.equal(await viewText(page), `${windows1252(all.stdout)}\r\n`);

      // Cancelled, by its button and by Escape: nothing changes.
      const shown = await viewText(page);
      await openWorkbook(page, () => dropFiles(page, [workbook]));
      await page.click('#cmdModuleCancel');
      await openWorkbook(page, () => dropFiles(page, [workbook]));
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('dlgModules').open);
      assert.equal(await viewText(page), shown);
      assert.equal(await errorText(page), null);
    });
  });

  test('a damaged Office file gives the reader\'s message with the file\'s name', async () => {
    await withPage(async (page) => {
      const whole = readFileSync(workbook);
      const cases = [
        ['cut.xlsm', whole.subarray(0, 4096)],
        ['zip-of-nothing.xlsm', Buffer.from('PK\x03\x04 not really a zip', 'latin1')],
        ['compound.bin', Buffer.concat([Buffer.from([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]), Buffer.alloc(600)])],
      ];
      for (const [name, bytes] of cases) {
        const path = join(work, name);
        writeFileSync(path, bytes);
        const run = runCli(['--list', path]);
        assert.equal(run.status, 1);
        const reason = cliMessage(run).slice(path.length + 2);
        await dropFiles(page, [path]);
        await page.waitForFunction(() => document.getElementById('dlgError').open);
        assert.equal(await errorText(page), `ファイル ${name} は読めません (${reason}).`);
        await closeError(page);
      }
    });
  });
});

// ---- The page ------------------------------------------------------------------------------

// Downloads of the page's context go into a folder of the test's.
async function allowDownloads(page, name) {
  const downloadPath = join(work, name);
  await browserSession.send('Browser.setDownloadBehavior', {
    behavior: 'allow', downloadPath, browserContextId: page.browserContext().id, eventsEnabled: true,
  });
  return downloadPath;
}

// Chromium reserves a download's name with an empty file before it writes, so the file's
// presence says nothing: wait for the download's own end.
async function download(downloadPath, name, action) {
  let seen;
  const ended = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} was not downloaded`)), 30000);
    seen = (event) => {
      if (event.state === 'inProgress') return;
      clearTimeout(timer);
      if (event.state === 'completed') resolve();
      else reject(new Error(`${name}: download ${event.state}`));
    };
    browserSession.on('Browser.downloadProgress', seen);
  });
  try {
    await Promise.all([ended, action()]);
  } finally {
    browserSession.off('Browser.downloadProgress', seen);
  }
  return readFileSync(join(downloadPath, name));
}

describe('the page', () => {
  test('the options are kept after a reload', async () => {
    await withPage(async (page) => {
      assert.equal(await page.$eval('#chkCommentColor', (c) => c.checked), true);
      assert.equal(await page.$eval('#mmoCommentClass', (c) => c.disabled), true);
      await page.click('#chkCommentStyle');
      await page.type('#mmoCommentClass', 'vb-comment');
      await page.click('#chkColBold');
      await page.click('#chkColColor');
      await page.click('#mmoTabSpace', { clickCount: 3 });
      await page.type('#mmoTabSpace', '4');
      for (const id of ['#mnuVbaSyntax', '#mnuRichCopy', '#mnuPreview', '#mnuReturnRight']) await page.click(id);
      await page.reload();
      await page.waitForSelector('html[data-ready]');
      const state = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          span: $('chkCommentStyle').checked, font: $('chkCommentColor').checked,
          cls: $('mmoCommentClass').value, clsEnabled: !$('mmoCommentClass').disabled,
          bold: $('chkColBold').checked, blue: $('chkColColor').checked, tab: $('mmoTabSpace').value,
          vba: $('mnuVbaSyntax').checked, rich: $('mnuRichCopy').checked,
          preview: $('mnuPreview').checked && !$('preview').hidden,
          wrap: $('mnuReturnRight').checked && $('mmoHTML').wrap === 'soft',
        };
      });
      assert.deepEqual(state, {
        span: true, font: false, cls: 'vb-comment', clsEnabled: true, bold: true, blue: true,
        tab: '4', vba: true, rich: true, preview: true, wrap: true,
      });
    });
  });

  test('the preview shows the result with inline colours and follows edits', async () => {
    await withPage(async (page) => {
      await setOptions(page, { ...defaults, CommentColor: false, CommentClass: 'cmt' });
      await page.click('#mnuPreview');
      await convertPasted(page, "x = 1 ' note");
      const frame = page.frames().find((f) => f.url() === 'about:srcdoc');
      const comment = await frame.$eval('span', (s) => [s.textContent, getComputedStyle(s).color]);
      assert.deepEqual(comment, ["'\u00A0note", 'rgb(0, 102, 0)']);
      assert.equal(await page.$eval('#lblPreview', (c) => c.textContent),
        'プレビュー（class "cmt" のスパンは #006600 の色で表示）');

      await page.focus('#mmoHTML');
      await page.keyboard.press('End');
      await page.keyboard.type('<b id="added">added</b>');
      await page.waitForFunction(() => document.getElementById('mmoPreviewPage')
        .srcdoc.includes('<b id="added">'));
      const edited = page.frames().find((f) => f.url() === 'about:srcdoc');
      await edited.waitForSelector('#added');
    });
  });

  test('saving downloads the view as it is, edits included, as UTF-8 with CR LF', async () => {
    await withPage(async (page) => {
      const downloads = await allowDownloads(page, 'downloads');
      await convertPasted(page, japanese);
      await page.focus('#mmoHTML');
      await page.keyboard.down('Control');
      await page.keyboard.press('End');
      await page.keyboard.up('Control');
      await page.keyboard.type('編集');
      const shown = await viewText(page);
      assert.ok(shown.endsWith('\r\n編集'));
      const saved = await download(downloads, 'codavel.htm', () => page.click('#mnuSaveAs'));
      assert.deepEqual(saved, Buffer.from(shown, 'utf8'));
      assert.deepEqual(readdirSync(downloads), ['codavel.htm']);
    });
  });

  test('what the view asks for from elsewhere is refused by the page\'s policy', async () => {
    await withPage(async (page) => {
      await page.click('#mnuPreview');
      await convertPasted(page, 'x');
      await page.$eval('#mmoHTML', (view, origin) => {
        view.value += `<img src="${origin}/i.png"><link rel="stylesheet" href="${origin}/s.css">`
          + `<iframe src="${origin}/f"></iframe><meta http-equiv="refresh" content="0;url=${origin}/r">`
          + `<div style="background:url(${origin}/b.png)">b</div><video src="${origin}/v"></video>`;
        view.dispatchEvent(new Event('input'));
      }, strayOrigin);
      await page.waitForFunction(() => document.getElementById('mmoPreviewPage').srcdoc.includes('<video'));
      await new Promise((done) => setTimeout(done, 500));
      assert.equal(strayHits, 0);
    });
  });
});

describe('a static web host', () => {
  test('served over HTTP the page asks its host for itself alone, and converts', async () => {
    const asked = [];
    const host = http.createServer((request, response) => {
      asked.push(request.url);
      if (request.url !== '/codavel.html') {
        response.statusCode = 404;
        response.end();
        return;
      }
      response.setHeader('Content-Type', 'text/html; charset=utf-8');
      response.end(readFileSync(pagePath));
    });
    await new Promise((done) => host.listen(0, '127.0.0.1', done));
    const context = await browser.createBrowserContext();
    try {
      const url = `http://127.0.0.1:${host.address().port}/codavel.html`;
      await browserSession.send('Browser.grantPermissions', {
        browserContextId: context.id, origin: new URL(url).origin,
        permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite'],
      });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector('html[data-ready]');
      await convertPasted(page, sample);
      assert.equal(await clipboardText(page), expectedResult(sample, defaults));
      assert.deepEqual(asked, ['/codavel.html']);
    } finally {
      await context.close();
      host.close();
    }
  });
});

// Last: every request the pages above made.
test('no request leaves the page\'s own file', () => {
  assert.ok(requests.some((r) => r.url === pageUrl && r.finished));
  const finishedElsewhere = requests.filter((r) => r.finished && r.url !== pageUrl
    && !r.url.startsWith('blob:') && !r.url.startsWith('data:'));
  assert.deepEqual(finishedElsewhere, []);
  assert.equal(strayHits, 0);
});
