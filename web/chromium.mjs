// Debian's Chromium for the page's tests and measurements: found on PATH, headless, quiet, in
// a fresh profile, and without its sandbox only where it refuses to run with one (as root).
import { accessSync, constants } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

export const puppeteer = createRequire(join(resolve(process.env.CODAVEL_NODE_MODULES), 'x'))('puppeteer-core');

function findChromium() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('chromium is not on PATH (scripts/setup.sh installs it)');
}

export function launchChromium(profile) {
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: findChromium(), headless: true, args });
}
