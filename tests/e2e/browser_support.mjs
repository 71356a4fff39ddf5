// Browser mode: the built UI bundle served from a loopback origin and opened in Debian's
// Chromium through playwright-core (no shell, so REST goes through the page's own fetch and the
// session token lives in local storage).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { repoRoot } from './harness.mjs';

export const uiDist = process.env.LUMORA_UI_DIST ?? join(repoRoot, 'build', 'ui-dist');
export const chromiumPath = process.env.LUMORA_CHROMIUM ?? '/usr/bin/chromium';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };

export async function serveBundle(dir = uiDist) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(dir, path === '/' ? 'index.html' : path);
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// One browser with one page per member (separate contexts, so separate local storage).
export async function launchBrowser() {
  // As root (CI) Chromium needs --no-sandbox; the rest keeps it off the network it cannot reach.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Opens the app in a fresh context and signs in by pasting a login code into the code section.
export async function browserMember(browser, origin, service, nickname) {
  const context = await browser.newContext({ viewport: { width: 420, height: 760 } });
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  const { ticket, user_id: userId } = await service.ticket(nickname);
  await page.locator('details summary').click();
  await page.getByPlaceholder('로그인 코드').fill(ticket);
  await page.getByRole('button', { name: '확인' }).click();
  await page.locator('.lm-home').waitFor({ timeout: 20000 });
  return { context, page, userId };
}
