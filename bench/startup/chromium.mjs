// Debian's Chromium in --app mode on the built bundle served from a loopback origin (the
// "browser mode"), driven over the DevTools protocol.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import { sleep } from '../common/processes.mjs';

export const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

export function serveBundle(bundle) {
  return new Promise((res) => {
    const server = createServer((req, reply) => {
      const path = new URL(req.url, 'http://x').pathname;
      let file = join(bundle, path === '/' ? 'index.html' : path);
      if (!file.startsWith(bundle) || !existsSync(file)) file = join(bundle, 'index.html');
      reply.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
      reply.end(readFileSync(file));
    });
    server.listen(0, '127.0.0.1', () => res(server));
  });
}

export function launchChromium(url, userDataDir, home) {
  const port = 9300 + Math.floor(Math.random() * 500);
  const child = spawn(chromiumPath, [
    `--app=${url}`, `--user-data-dir=${userDataDir}`, `--remote-debugging-port=${port}`,
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-sandbox', '--disable-gpu',
    '--password-store=basic', '--window-size=420,760',
  ], { stdio: 'ignore', env: { ...process.env, HOME: home } });
  return { child, port };
}

function cdpCall(wsUrl, method, params) {
  return new Promise((res, rej) => {
    const ws = new WebSocket(wsUrl);
    ws.onopen = () => ws.send(JSON.stringify({ id: 1, method, params }));
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.id === 1) {
        ws.close();
        res(msg.result);
      }
    };
    ws.onerror = rej;
  });
}

/** Evaluates `expression` in the app's page until it yields a value other than -1 / null. */
export async function cdpWait(port, expression, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
      const page = targets.find((t) => t.type === 'page' || t.type === 'app');
      if (page) {
        const result = await cdpCall(page.webSocketDebuggerUrl, 'Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
        const value = result?.result?.value;
        if (value !== undefined && value !== null && value !== -1) return value;
      }
    } catch {
      // not up yet
    }
    await sleep(100);
  }
  throw new Error(`Chromium never reported ${what}`);
}

/** Closes the browser the way its own menu does, so that its profile is written out. */
export async function closeBrowser(port) {
  const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
  await cdpCall(version.webSocketDebuggerUrl, 'Browser.close', {}).catch(() => undefined);
}
