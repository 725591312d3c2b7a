// Puts the page together as one file: its style, the engine's loader, the module's bytes and
// the page's script inline, under a policy that lets the page run its own script and nothing else.
// Usage: node web/assemble.mjs ENGINE.js ENGINE.wasm OUT.html
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [engineJs, engineWasm, output] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const read = (path) => readFileSync(path, 'utf8');

const script = [
  read(engineJs),
  `const codavelWasm = '${readFileSync(engineWasm).toString('base64')}';`,
  read(join(here, 'page.js')),
].join('\n');
const hash = createHash('sha256').update(script, 'utf8').digest('base64');
// Styles inline only (the preview shows the fragment's style attributes); pictures only from
// data: addresses (the icon); no fetch, frame source, form target or base of another place.
const policy = [
  "default-src 'none'",
  `script-src 'sha256-${hash}' 'wasm-unsafe-eval'`,
  "style-src 'unsafe-inline'",
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const page = read(join(here, 'page.html'))
  .replace('@CSP@', () => policy)
  .replace('@STYLE@', () => read(join(here, 'page.css')).trimEnd())
  .replace('@SCRIPT@', () => script);
writeFileSync(output, page);
