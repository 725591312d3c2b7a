// The page: the window's controls and commands over the engine module (loadCodavelEngine and
// codavelWasm come before this script in the same file).
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const mmoSource = $('mmoSource');
  const mmoHTML = $('mmoHTML');
  const chkCommentColor = $('chkCommentColor');
  const chkCommentStyle = $('chkCommentStyle');
  const mmoCommentClass = $('mmoCommentClass');
  const chkColBold = $('chkColBold');
  const chkColColor = $('chkColColor');
  const mmoTabSpace = $('mmoTabSpace');
  const mnuVbaSyntax = $('mnuVbaSyntax');
  const mnuRichCopy = $('mnuRichCopy');
  const mnuPreview = $('mnuPreview');
  const mnuReturnRight = $('mnuReturnRight');

  // The window's limits: what its view holds, and the largest Office file its reader takes.
  const kViewLimitBytes = 64 * 1024 * 1024;
  const kViewLimitMessage = '文字列の大きさが メモ の制限を越えました';
  const kOfficeLimitBytes = 256 * 1024 * 1024;
  const kPreviewLimitChars = 256 * 1024;
  const kPreviewDelayMs = 300;

  // ---- The engine ----------------------------------------------------------------------------

  const utf8 = new TextDecoder();
  const encoder = new TextEncoder();
  let engine = null;

  // `text` as UTF-8 in the module's memory for the length of `use(pointer, size)`.
  function withText(text, use) {
    const room = text.length * 3; // a UTF-16 unit never takes more than 3 bytes of UTF-8
    const at = engine._cwAlloc(room);
    try {
      const { written } = encoder.encodeInto(text, engine.HEAPU8.subarray(at, at + room));
      return use(at, written);
    } finally {
      engine._cwFree(at);
    }
  }

  function withBytes(bytes, use) {
    const at = engine._cwAlloc(bytes.length);
    try {
      engine.HEAPU8.set(bytes, at);
      return use(at, bytes.length);
    } finally {
      engine._cwFree(at);
    }
  }

  function resultBytes() {
    const at = engine._cwResult();
    return engine.HEAPU8.subarray(at, at + engine._cwResultSize());
  }

  function cString(at) {
    return utf8.decode(engine.HEAPU8.subarray(at, engine.HEAPU8.indexOf(0, at)));
  }

  function check(ok) {
    if (!ok) throw new Error(cString(engine._cwError()));
  }

  function setOptions(o) {
    withText(o.CommentClass, (classAt, classSize) =>
      withText(o.TabSpace, (tabAt, tabSize) =>
        engine._cwSetOptions(o.CommentColor, classAt, classSize, o.ColBold, o.ColColor,
          tabAt, tabSize, o.VbaSyntax)));
  }

  // The fragment of pasted text, and with rich copy its self-contained form.
  // Timed as "codavel-engine" in the page's performance entries.
  function convert(text, o) {
    const started = performance.now();
    setOptions(o);
    withText(text, (at, size) => check(engine._cwConvert(at, size)));
    const fragment = utf8.decode(resultBytes());
    let rich;
    if (o.RichCopy) {
      // The fragment is read before the result is replaced.
      check(engine._cwPasteable(engine._cwResult(), engine._cwResultSize()));
      rich = utf8.decode(resultBytes());
    }
    performance.measure('codavel-engine', { start: started });
    return { fragment, rich };
  }

  function pasteable(text, o) {
    setOptions(o);
    withText(text, (at, size) => check(engine._cwPasteable(at, size)));
    return utf8.decode(resultBytes());
  }

  function spanColours(o) {
    setOptions(o);
    engine._cwSpanColours();
    const parts = utf8.decode(resultBytes()).split('\0');
    const spans = [];
    for (let i = 0; i + 1 < parts.length; i += 2) spans.push([parts[i], parts[i + 1]]);
    return spans;
  }

  const kKindNames = {
    standard: '標準モジュール', class: 'クラスモジュール', document: 'ドキュメント', form: 'フォーム',
  };

  // The project of an Office file: its code page and modules; throws the reader's message.
  function openOffice(bytes) {
    withBytes(bytes, (at, size) => check(engine._cwOpenOffice(at, size)));
    const codePage = engine._cwCodePage();
    const modules = [];
    for (let i = 0; i < engine._cwModuleCount(); ++i) {
      const unicode = engine._cwModuleName(i);
      const name = unicode ? utf8.decode(resultBytes()) : decodeCodePage(resultBytes(), codePage);
      modules.push({ name, kind: kKindNames[cString(engine._cwModuleKind(i))] });
    }
    return { codePage, modules };
  }

  // A module's text (or with -1 every module's), decoded from the project's code page.
  function moduleText(module, codePage) {
    check(engine._cwModuleSource(module));
    return decodeCodePage(resultBytes(), codePage);
  }

  // ---- Decoding, as the window reads files -----------------------------------------------------

  function decodeAs(label, bytes, fatal = true) {
    try {
      return new TextDecoder(label, { fatal }).decode(bytes);
    } catch {
      return null; // not in that encoding, or an encoding the browser does not know
    }
  }

  // Bytes without a byte-order mark: UTF-8, else code page 932, else Windows-1252, which takes
  // every byte.
  function decodeBytes(bytes) {
    return decodeAs('utf-8', bytes) ?? decodeAs('shift_jis', bytes)
      ?? decodeAs('windows-1252', bytes, false);
  }

  const kCodePages = {
    874: 'windows-874', 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5',
    10000: 'macintosh', 65001: 'utf-8',
  };

  // Bytes that the project's code page does not take are read as a file's.
  function decodeCodePage(bytes, codePage) {
    const label = codePage >= 1250 && codePage <= 1258 ? `windows-${codePage}` : kCodePages[codePage];
    return (label && decodeAs(label, bytes)) ?? decodeBytes(bytes);
  }

  function nulMessage(name) {
    return `ファイル ${name} は NUL 文字を含むため読み込めません`;
  }

  // UTF-16 only with its byte-order mark; a file that then does not decode is read as bytes.
  // A NUL would end the text wherever it goes next, so a file holding one is refused.
  function decodeTextFile(name, bytes) {
    const le = bytes[0] === 0xFF && bytes[1] === 0xFE;
    const be = bytes[0] === 0xFE && bytes[1] === 0xFF;
    const text = (le || be) && bytes.length % 2 === 0
      ? decodeAs(le ? 'utf-16le' : 'utf-16be', bytes) : null;
    if (text !== null) {
      if (text.includes('\0')) throw new Error(nulMessage(name));
      return text;
    }
    if (bytes.includes(0)) throw new Error(nulMessage(name));
    return decodeBytes(bytes);
  }

  // ---- Settings ------------------------------------------------------------------------------

  const kStorageKey = 'codavel.settings';
  // Name, control, default: read at start, written at every change.
  const settings = [
    ['CommentColor', chkCommentColor, true],
    ['CommentStyle', chkCommentStyle, false],
    ['CommentClass', mmoCommentClass, ''],
    ['ColBold', chkColBold, false],
    ['ColColor', chkColColor, false],
    ['TabSpace', mmoTabSpace, '2'],
    ['VbaSyntax', mnuVbaSyntax, false],
    ['RichCopy', mnuRichCopy, false],
    ['Preview', mnuPreview, false],
    ['ReturnRight', mnuReturnRight, false],
  ];
  const valueKey = (control) => (control.type === 'checkbox' || control.type === 'radio'
    ? 'checked' : 'value');

  function readSettings() {
    let stored = {};
    try {
      stored = JSON.parse(localStorage.getItem(kStorageKey) ?? '{}') ?? {};
    } catch {
      // No storage (a browser that keeps none for the page) or not ours: the defaults.
    }
    for (const [name, control, fallback] of settings) {
      const value = stored[name];
      control[valueKey(control)] = typeof value === typeof fallback ? value : fallback;
    }
  }

  function writeSettings() {
    const stored = {};
    for (const [name, control] of settings) stored[name] = control[valueKey(control)];
    try {
      localStorage.setItem(kStorageKey, JSON.stringify(stored));
    } catch {
      // Not kept: the page works on without it.
    }
  }

  // The options of a conversion, from the controls when it starts.
  function readOptions() {
    return {
      CommentColor: chkCommentColor.checked,
      // Its lines joined by CR LF, as the window's box gives them.
      CommentClass: mmoCommentClass.value.replace(/\n/g, '\r\n'),
      ColBold: chkColBold.checked,
      ColColor: chkColColor.checked,
      TabSpace: mmoTabSpace.value,
      VbaSyntax: mnuVbaSyntax.checked,
      RichCopy: mnuRichCopy.checked,
    };
  }

  // ---- The clipboard -------------------------------------------------------------------------

  const kClipboardMessage = 'クリップボードを開くことができません';

  // The clipboard's text, or null when there is none or the browser does not let it be read.
  async function readClipboard() {
    try {
      return (await navigator.clipboard?.readText()) ?? null;
    } catch {
      return null;
    }
  }

  // A page served over plain HTTP has no Clipboard API; the copy command still works there.
  function copyByCommand(forms) {
    const put = (event) => {
      for (const [type, value] of Object.entries(forms)) event.clipboardData.setData(type, value);
      event.preventDefault();
    };
    document.addEventListener('copy', put);
    try {
      return document.execCommand('copy');
    } finally {
      document.removeEventListener('copy', put);
    }
  }

  async function copyToClipboard(text, html) {
    const forms = { 'text/plain': text };
    if (html !== undefined) forms['text/html'] = html;
    if (navigator.clipboard && window.ClipboardItem) {
      const blobs = {};
      for (const [type, value] of Object.entries(forms)) blobs[type] = new Blob([value], { type });
      try {
        await navigator.clipboard.write([new ClipboardItem(blobs)]);
        return;
      } catch {
        // Refused (no permission, the page not focused): the copy command below.
      }
    }
    if (!copyByCommand(forms)) throw new Error(kClipboardMessage);
  }

  // ---- Errors --------------------------------------------------------------------------------

  const dlgError = $('dlgError');

  // The window's error box: the message with a full stop when it has none.
  function showError(error) {
    const message = error instanceof Error ? error.message : String(error);
    $('lblError').textContent = /[.。]$/.test(message) ? message : `${message}.`;
    if (!dlgError.open) dlgError.showModal();
  }

  // Every handler runs in this guard: an error ends it and shows in the error box.
  const guarded = (handler) => async (...args) => {
    try {
      await handler(...args);
    } catch (error) {
      showError(error);
    }
  };

  // ---- Commands ------------------------------------------------------------------------------

  let lastOptions = null; // of the conversion the view shows, for the preview
  let saveName = 'codavel.htm';

  // The view's text as the window has it: textarea values keep LF alone.
  const viewText = () => mmoHTML.value.replace(/\n/g, '\r\n');

  async function cmdConvertClipClick() {
    let text = mmoSource.value;
    if (text === '') {
      text = await readClipboard();
      if (text === null) {
        mmoSource.focus();
        return;
      }
      mmoSource.value = text;
    }
    await convertText(text);
  }

  // Timed as "codavel-view" up to the result in the view, and as "codavel-convert" up to the
  // clipboard's taking it.
  async function convertText(text) {
    const started = performance.now();
    if (text.includes('\0')) throw new Error('クリップボードのテキストは NUL 文字を含むため変換できません');
    mmoHTML.value = ''; // an error leaves the view empty
    const options = readOptions();
    const { fragment, rich } = convert(text, options);
    // The view ends the result's line with CR LF, and the clipboard takes the view's text.
    const shown = `${fragment}\r\n`;
    mmoHTML.value = shown;
    mmoHTML.setSelectionRange(0, mmoHTML.value.length);
    performance.measure('codavel-view', { start: started });
    lastOptions = options;
    await copyToClipboard(shown, rich);
    performance.measure('codavel-convert', { start: started });
    tmrPreviewTimer();
  }

  // A file's text or a module's takes the road of pasted text: into the paste area, then on.
  function convertThroughPasteArea(text) {
    mmoSource.value = text;
    return convertText(text);
  }

  async function readFile(file, limit, tooLarge) {
    if (file.size > limit) throw new Error(tooLarge);
    try {
      return new Uint8Array(await file.arrayBuffer());
    } catch {
      throw new Error(`ファイル ${file.name} は開けません`);
    }
  }

  function rememberName(file) {
    saveName = `${file.name.replace(/\.[^.]*$/, '') || 'codavel'}.htm`;
  }

  async function convertTextFile(file) {
    mmoHTML.value = '';
    const bytes = await readFile(file, kViewLimitBytes, kViewLimitMessage);
    rememberName(file);
    await convertThroughPasteArea(decodeTextFile(file.name, bytes));
  }

  async function convertOfficeFile(file) {
    const bytes = await readFile(file, kOfficeLimitBytes, `ファイル ${file.name} は大きすぎます`);
    const unreadable = (error) => new Error(`ファイル ${file.name} は読めません (${error.message})`);
    let project;
    try {
      project = openOffice(bytes);
    } catch (error) {
      throw unreadable(error);
    }
    let text;
    try {
      const module = await chooseModule(project.modules);
      if (module === null) return;
      text = moduleText(module, project.codePage);
    } catch (error) {
      throw unreadable(error);
    } finally {
      engine._cwCloseOffice();
    }
    if (text.includes('\0')) throw new Error(nulMessage(file.name));
    rememberName(file);
    mmoHTML.value = '';
    await convertThroughPasteArea(text);
  }

  // Zip (Office Open XML) and compound file (older documents, vbaProject.bin) signatures.
  async function isOfficeFile(file) {
    const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
    const starts = (signature) => signature.every((b, i) => head[i] === b);
    return starts([0x50, 0x4B, 0x03, 0x04])
      || starts([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]);
  }

  async function formDragDrop(files, text) {
    if (files.length > 1) {
      throw new Error('複数のファイルがドロップされました。変換するファイルを一つだけドロップしてください');
    }
    if (files.length === 1) {
      const [file] = files;
      await ((await isOfficeFile(file)) ? convertOfficeFile(file) : convertTextFile(file));
      return;
    }
    if (text.includes('\0')) throw new Error('ドロップされたテキストは NUL 文字を含むため変換できません');
    await convertThroughPasteArea(text);
  }

  function mnuSaveAsClick() {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([viewText()], { type: 'text/html' }));
    link.download = saveName;
    link.click();
    // Kept a while: the download reads it after the click has returned.
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // ---- The module list -----------------------------------------------------------------------

  const dlgModules = $('dlgModules');
  const lstModules = $('lstModules').tBodies[0];

  function selectRow(row) {
    for (const r of lstModules.rows) r.setAttribute('aria-selected', String(r === row));
    row?.scrollIntoView({ block: 'nearest' });
  }

  const selectedRow = () => lstModules.querySelector('tr[aria-selected=true]');

  // The index of the module chosen, -1 for all, or null when cancelled.
  function chooseModule(modules) {
    lstModules.replaceChildren(...modules.map(({ name, kind }) => {
      const row = document.createElement('tr');
      for (const text of [name, kind]) row.insertCell().textContent = text;
      return row;
    }));
    selectRow(lstModules.rows[0]);
    return new Promise((resolve) => {
      const end = (answer) => {
        dlgModules.onclose = null;
        dlgModules.close();
        resolve(answer);
      };
      const current = () => (selectedRow() ? selectedRow().sectionRowIndex : null);
      $('cmdModuleConvert').onclick = () => current() !== null && end(current());
      $('cmdModuleAll').onclick = () => end(-1);
      $('cmdModuleCancel').onclick = () => end(null);
      lstModules.onclick = (e) => selectRow(e.target.closest('tr'));
      lstModules.ondblclick = (e) => e.target.closest('tr') && end(e.target.closest('tr').sectionRowIndex);
      dlgModules.onkeydown = (e) => {
        const row = selectedRow();
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          const next = e.key === 'ArrowDown' ? row?.nextElementSibling : row?.previousElementSibling;
          if (next) selectRow(next);
          e.preventDefault();
        } else if (e.key === 'Enter' && e.target.tagName !== 'BUTTON' && row) {
          e.preventDefault();
          end(row.sectionRowIndex);
        }
      };
      dlgModules.onclose = () => resolve(null); // Escape
      dlgModules.showModal();
      $('cmdModuleConvert').focus();
    });
  }

  // ---- View and options ----------------------------------------------------------------------

  let previewTimer = 0;

  function tmrPreviewTimer() {
    clearTimeout(previewTimer);
    $('preview').hidden = !mnuPreview.checked;
    if (!mnuPreview.checked) return;
    const page = $('mmoPreviewPage');
    const caption = $('lblPreview');
    const text = viewText();
    if (text.length > kPreviewLimitChars) {
      page.srcdoc = '';
      caption.textContent = `プレビュー: 結果が ${kPreviewLimitChars} 文字を超えるため、プレビューを止めています`;
      return;
    }
    const options = lastOptions ?? readOptions();
    page.srcdoc = '<!DOCTYPE html><meta charset="utf-8"><style>body{margin:4px;font-size:12px;'
      + `background:#fff;color:#000}</style>${pasteable(text, options)}`;
    let shown = 'プレビュー';
    for (const [className, colour] of spanColours(options)) {
      shown += `（class "${className}" のスパンは ${colour} の色で表示）`;
    }
    caption.textContent = shown;
  }

  // Each edit starts the pause again, so typing is never held up by a render.
  function mmoHTMLChange() {
    if (!mnuPreview.checked) return;
    clearTimeout(previewTimer);
    previewTimer = setTimeout(guarded(tmrPreviewTimer), kPreviewDelayMs);
  }

  function chkCommentStyleClick() {
    mmoCommentClass.disabled = !chkCommentStyle.checked;
  }

  function mnuReturnRightClick() {
    mmoHTML.wrap = mnuReturnRight.checked ? 'soft' : 'off';
  }

  // ---- Start ---------------------------------------------------------------------------------

  function connectHandlers() {
    $('cmdConvertClip').addEventListener('click', guarded(cmdConvertClipClick));
    $('cmdConvertFile').addEventListener('click', () => $('dlgOpenText').click());
    $('cmdConvertOffice').addEventListener('click', () => $('dlgOpenOffice').click());
    $('mnuSaveAs').addEventListener('click', guarded(mnuSaveAsClick));
    for (const [id, convertFile] of [['dlgOpenText', convertTextFile], ['dlgOpenOffice', convertOfficeFile]]) {
      const input = $(id);
      input.addEventListener('change', guarded(async () => {
        const [file] = input.files;
        input.value = ''; // the same file chosen again is a change again
        if (file) await convertFile(file);
      }));
    }
    chkCommentColor.addEventListener('change', chkCommentStyleClick);
    chkCommentStyle.addEventListener('change', chkCommentStyleClick);
    mnuReturnRight.addEventListener('change', mnuReturnRightClick);
    mnuPreview.addEventListener('change', guarded(tmrPreviewTimer));
    mmoHTML.addEventListener('input', mmoHTMLChange);
    $('Panel1').addEventListener('input', writeSettings);
    $('Panel1').addEventListener('change', writeSettings);

    // Ctrl+Enter anywhere, and Enter where it makes no line and presses no button, convert.
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.altKey || e.shiftKey || dlgError.open || dlgModules.open) return;
      const plain = !e.ctrlKey && !e.metaKey;
      if (plain && (e.target instanceof HTMLTextAreaElement || e.target instanceof HTMLButtonElement)) return;
      e.preventDefault();
      $('cmdConvertClip').click();
    });

    // A file dropped anywhere converts; text too, but for the paste area, which takes it itself.
    document.addEventListener('dragover', (e) => {
      if (e.target === mmoSource && !e.dataTransfer.types.includes('Files')) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', (e) => {
      if (e.relatedTarget === null) document.body.classList.remove('dragging');
    });
    document.addEventListener('drop', (e) => {
      document.body.classList.remove('dragging');
      if (e.target === mmoSource && !e.dataTransfer.types.includes('Files')) return;
      e.preventDefault();
      // The drop's data is readable only now.
      const files = [...e.dataTransfer.files];
      const text = e.dataTransfer.getData('text/plain');
      if (files.length > 0 || text !== '') guarded(formDragDrop)(files, text);
    });
  }

  async function start() {
    readSettings();
    chkCommentStyleClick();
    mnuReturnRightClick();
    connectHandlers();
    const bytes = Uint8Array.from(atob(codavelWasm), (c) => c.charCodeAt(0));
    engine = await loadCodavelEngine({ wasmBinary: bytes });
    tmrPreviewTimer();
    for (const button of document.querySelectorAll('#Panel1 button')) button.disabled = false;
    document.documentElement.dataset.ready = '';
    performance.mark('codavel-ready');
  }

  guarded(start)();
})();
