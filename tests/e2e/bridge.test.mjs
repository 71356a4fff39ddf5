// The command bridge seen from the page, in the real web view of the real executable: invoke
// round trips and rejections, channels, events pushed by the shell, the HTTP proxy against a
// loopback server, and links that belong in the system browser.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Session, newProfile, waitFor, sleep } from './harness.mjs';
import { pageModule } from './page_modules.mjs';

// The build's HTTP scope allows exactly this origin.
const SCOPED = { host: '127.0.0.1', port: 8787 };
// Servers a refused request would reach if the scope let it through.
const OUTSIDE = [
  { host: '127.0.0.1', port: 8788 },
  { host: '127.0.0.2', port: 8787 },
];

// Counts every request per server; answers by path.
function startServer({ host, port }, log) {
  const held = new Set();
  const server = createServer((req, res) => {
    log.push({ server: `${host}:${port}`, method: req.method, url: req.url, headers: req.headers });
    if (req.url === '/stream') {
      // Three parts with pauses between them: each read of the body gets what has arrived.
      res.writeHead(200, { 'content-type': 'text/plain', 'x-lumora-test': 'streamed' });
      const parts = ['first part;', 'second part;', 'third part.'];
      const next = () => {
        const part = parts.shift();
        if (part === undefined) return res.end();
        res.write(part);
        setTimeout(next, 150);
      };
      next();
    } else if (req.url === '/empty') {
      res.writeHead(204);
      res.end();
    } else if (req.url === '/refused') {
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end('{"error":"invalid_token"}');
    } else if (req.url === '/hold') {
      // Never answers: the request stays in flight until the client gives up.
      held.add({ req, res });
      req.socket.on('close', () => log.push({ server: `${host}:${port}`, closed: req.url }));
    } else {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () =>
      resolve({
        close: () => {
          for (const { res } of held) res.destroy();
          server.closeAllConnections();
          return new Promise((r) => server.close(r));
        },
      }),
    );
  });
}

// A stand-in default browser: a desktop entry for web links whose program writes its argument
// to a file.
function installStandInBrowser(profile) {
  const opened = join(profile.cache, 'opened-urls');
  const script = join(profile.data, 'stand-in-browser.sh');
  mkdirSync(join(profile.data, 'applications'), { recursive: true });
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(profile.data, 'applications', 'stand-in-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in Browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
  );
  writeFileSync(
    join(profile.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n' +
      'x-scheme-handler/https=stand-in-browser.desktop\nx-scheme-handler/mailto=stand-in-browser.desktop\n',
  );
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

// Raw proxy commands from the page: fetch, fetch_send, then fetch_read_body until the flag byte
// says the end (when asked to read).
const PAGE_FETCH = `const [url, options, done] = arguments;
  const bridge = window.__LUMORA_BRIDGE__;
  (async () => {
    const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: {
      method: 'GET', url, headers: options.headers || [], data: null } });
    const response = await bridge.invoke('plugin:http|fetch_send', { rid });
    const reads = [];
    let rawBytes = true;
    if (options.read) {
      for (;;) {
        const buffer = await bridge.invoke('plugin:http|fetch_read_body', { rid: response.rid });
        rawBytes = rawBytes && buffer instanceof ArrayBuffer;
        const bytes = new Uint8Array(buffer);
        reads.push({ data: new TextDecoder().decode(bytes.subarray(0, bytes.length - 1)),
                     flag: bytes[bytes.length - 1] });
        if (bytes[bytes.length - 1] === 1) break;
      }
    }
    return { status: response.status, headers: response.headers, bodyRid: response.rid, reads, rawBytes };
  })().then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: String(e) }));`;

const REFUSED = "bridge calls are accepted only from the program's own page";

describe('the bridge in the real web view', () => {
  const requests = [];
  const servers = [];
  let session;
  let openedUrls;

  before(async () => {
    for (const where of [SCOPED, ...OUTSIDE]) servers.push(await startServer(where, requests));
    const profile = newProfile();
    openedUrls = installStandInBrowser(profile);
    session = await Session.start(profile);
  });

  after(async () => {
    if (session) await session.close();
    await Promise.all(servers.map((s) => s.close()));
  });

  test('invoke resolves with results and rejects with the command\'s error text', async () => {
    const cases = [
      ['plugin:app|version', {}, { ok: true, value: '0.3.18' }],
      ['plugin:app|name', {}, { ok: true, value: 'Lumora Chat' }],
      ['plugin:http|fetch_read_body', { rid: 424242 }, { ok: false, error: 'resource id 424242 is invalid' }],
      ['plugin:window|minimize', { label: 'main' }, { ok: false, error: 'plugin:window|minimize not allowed on window "main"' }],
      ['plugin:dialog|message', { message: 'x' }, { ok: false, error: 'plugin:dialog|message not allowed on window "main"' }],
      ['no_such_command', {}, { ok: false, error: 'command no_such_command not found' }],
    ];
    for (const [command, args, expected] of cases) {
      assert.deepEqual(await session.invoke(command, args), expected, command);
    }
    const missing = await session.invoke('plugin:event|listen', { event: 'x', target: { kind: 'Any' } });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /plugin:event\|listen.*handler/);
    // Only the bridge object carries the key of its calls: a message posted to the handler by
    // hand is refused, whatever window it claims to come from.
    const claimed = await session.executeAsync(`const done = arguments[0];
      window.webkit.messageHandlers.lumora.postMessage({ cmd: 'plugin:app|version', args: {}, label: 'main' })
        .then((v) => done('resolved ' + JSON.stringify(v)), (e) => done(String(e && e.message || e)));`);
    assert.equal(claimed, REFUSED);
    // Many calls in flight at once each get their own answer.
    const many = await session.executeAsync(`const done = arguments[0];
      const b = window.__LUMORA_BRIDGE__;
      Promise.allSettled(Array.from({ length: 50 }, (_, i) => i % 2
        ? b.invoke('plugin:app|version') : b.invoke('plugin:http|fetch_send', { rid: 900000 + i })))
        .then((all) => done(all.map((r) => r.status === 'fulfilled' ? r.value : String(r.reason))));`);
    many.forEach((v, i) => assert.equal(v, i % 2 ? '0.3.18' : `resource id ${900000 + i} is invalid`));
  });

  // No shell command streams on a channel in a test setting (the updater's download needs a
  // signed release), so the page's own Channel class is driven through the bridge's callback
  // entry, the same entry the shell's pushes call.
  test('a channel reorders messages by index and ends at the end marker', async () => {
    await session.execute(await pageModule('bridge/channel.ts', '__e2eChannel'));
    const result = await session.execute(`
      const { Channel } = window.__e2eChannel;
      const bridge = window.__LUMORA_BRIDGE__;
      const run = (records) => {
        const got = [];
        const channel = new Channel((m) => got.push(m));
        for (const r of records) bridge.runCallback(channel.id, r);
        // After the end the registration is gone: a late message reaches nobody.
        bridge.runCallback(channel.id, { index: records.length, message: 'late' });
        return { got, json: JSON.stringify({ onEvent: channel }), id: channel.id };
      };
      return {
        reordered: run([{ index: 1, message: 'b' }, { index: 0, message: 'a' }, { index: 2, end: true }]),
        endFirst: run([{ index: 2, end: true }, { index: 1, message: 'b' }, { index: 0, message: 'a' }]),
      };`);
    assert.deepEqual(result.reordered.got, ['a', 'b']);
    assert.deepEqual(result.endFirst.got, ['a', 'b']);
    assert.equal(result.reordered.json, `{"onEvent":"__CHANNEL__:${result.reordered.id}"}`);
    // A channel in the arguments crosses the real transport as its string form.
    const echoed = await session.executeAsync(`const done = arguments[0];
      const { Channel } = window.__e2eChannel;
      const bridge = window.__LUMORA_BRIDGE__;
      const channel = new Channel();
      const handler = bridge.transformCallback((record) => done({ payload: record.payload, id: channel.id }), true);
      bridge.invoke('plugin:event|listen', { event: 'e2e-channel', target: { kind: 'Any' }, handler })
        .then(() => bridge.invoke('plugin:event|emit', { event: 'e2e-channel', payload: { onEvent: channel } }))
        .catch((e) => done({ error: String(e) }));`);
    assert.deepEqual(echoed.payload, { onEvent: `__CHANNEL__:${echoed.id}` });
  });

  test('events reach the listeners their target names, and no longer after unlisten', async () => {
    const ids = await session.executeAsync(`const done = arguments[0];
      const bridge = window.__LUMORA_BRIDGE__;
      window.__e2eHeard = [];
      const targets = { any: { kind: 'Any' }, label: { kind: 'AnyLabel', label: 'main' },
                        window: { kind: 'Window', label: 'main' }, other: { kind: 'AnyLabel', label: 'other' } };
      Promise.all(Object.entries(targets).map(async ([name, target]) => {
        const handler = bridge.transformCallback((record) => window.__e2eHeard.push({ name, record }));
        const id = await bridge.invoke('plugin:event|listen', { event: 'e2e', target, handler });
        window.__LUMORA_EVENT_INTERNALS__.registerListener('e2e', id, handler);
        return [name, id];
      })).then((pairs) => done(Object.fromEntries(pairs)), (e) => done(String(e)));`);
    assert.equal(typeof ids.any, 'number', JSON.stringify(ids));
    const heardAfter = async (command, args, expected) => {
      await session.execute('window.__e2eHeard = []');
      assert.deepEqual(await session.invoke(command, args), { ok: true, value: null });
      const heard = await waitFor(async () => {
        const h = await session.execute('return window.__e2eHeard');
        return h.length >= expected.length ? h : null;
      }, { what: `${expected.length} deliveries`, timeout: 3000 }).catch(() => session.execute('return window.__e2eHeard'));
      await sleep(200); // nothing more trickles in
      const all = await session.execute('return window.__e2eHeard');
      assert.deepEqual(all.map((h) => h.name).sort(), [...expected].sort(), `${command} ${JSON.stringify(args.target)}`);
      for (const h of heard) {
        assert.equal(h.record.event, 'e2e');
        assert.equal(h.record.id, ids[h.name]);
        assert.deepEqual(h.record.payload, args.payload);
      }
    };
    await heardAfter('plugin:event|emit', { event: 'e2e', payload: { n: 1 } }, ['any', 'label', 'window', 'other']);
    await heardAfter('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'e2e', payload: 'to main' },
      ['any', 'label', 'window']);
    await heardAfter('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'e2e', payload: [1, 2] },
      ['any', 'label', 'window']);
    await heardAfter('plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'other' }, event: 'e2e', payload: null },
      ['any', 'other']);
    await heardAfter('plugin:event|emit', { event: 'not-e2e', payload: 0 }, []);

    const unlistened = await session.executeAsync(`const [id, done] = arguments;
      window.__LUMORA_EVENT_INTERNALS__.unregisterListener('e2e', id);
      window.__LUMORA_BRIDGE__.invoke('plugin:event|unlisten', { event: 'e2e', eventId: id })
        .then((v) => done(v), (e) => done(String(e)));`, [ids.any]);
    assert.equal(unlistened, null);
    await heardAfter('plugin:event|emit', { event: 'e2e', payload: { n: 2 } }, ['label', 'window', 'other']);
  });

  test('the HTTP proxy streams a body from the scoped loopback server in several reads', async () => {
    requests.length = 0;
    const r = await session.executeAsync(PAGE_FETCH, [
      'http://127.0.0.1:8787/stream', { read: true, headers: [['x-lumora-client', 'e2e']] }]);
    assert.ok(r.ok, r.error);
    assert.equal(r.value.status, 200);
    assert.ok(r.value.headers.some(([n, v]) => n.toLowerCase() === 'x-lumora-test' && v === 'streamed'));
    assert.equal(r.value.rawBytes, true, 'body reads arrive as an ArrayBuffer');
    const data = r.value.reads.filter((x) => x.flag !== 1);
    assert.ok(data.length >= 3, `only ${data.length} data reads`);
    assert.ok(data.every((x) => x.flag === 0 && x.data.length > 0));
    assert.equal(data.map((x) => x.data).join(''), 'first part;second part;third part.');
    assert.deepEqual(r.value.reads.at(-1), { data: '', flag: 1 });
    assert.equal(requests.length, 1);
    assert.equal(requests[0].headers['x-lumora-client'], 'e2e');
    // The body's resource went with its end.
    const again = await session.invoke('plugin:http|fetch_read_body', { rid: r.value.bodyRid });
    assert.deepEqual(again, { ok: false, error: `resource id ${r.value.bodyRid} is invalid` });
  });

  test('a 204 answer needs no body read; reading it anyway yields only the end flag', async () => {
    const r = await session.executeAsync(PAGE_FETCH, ['http://127.0.0.1:8787/empty', { read: false }]);
    assert.ok(r.ok, r.error);
    assert.equal(r.value.status, 204);
    const read = await session.executeAsync(`const [rid, done] = arguments;
      window.__LUMORA_BRIDGE__.invoke('plugin:http|fetch_read_body', { rid })
        .then((b) => done(Array.from(new Uint8Array(b))), (e) => done(String(e)));`, [r.value.bodyRid]);
    assert.deepEqual(read, [1]);
  });

  test('cancelling a sent request ends it with "Request cancelled" and drops the connection', async () => {
    requests.length = 0;
    const r = await session.executeAsync(`const done = arguments[0];
      const bridge = window.__LUMORA_BRIDGE__;
      (async () => {
        const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: {
          method: 'GET', url: 'http://127.0.0.1:8787/hold', headers: [], data: null } });
        const sent = bridge.invoke('plugin:http|fetch_send', { rid }).then(
          (v) => 'answered ' + JSON.stringify(v), (e) => String(e));
        await new Promise((r) => setTimeout(r, 300));
        const cancel = await bridge.invoke('plugin:http|fetch_cancel', { rid });
        const outcome = await sent;
        // The request is gone: a second cancel has nothing to do, a send names no resource.
        const second = await bridge.invoke('plugin:http|fetch_cancel', { rid });
        const resend = await bridge.invoke('plugin:http|fetch_send', { rid }).then(() => 'sent', (e) => String(e));
        return { cancel, outcome, second, resend, rid };
      })().then((v) => done(v), (e) => done({ error: String(e) }));`);
    assert.equal(r.cancel, null);
    assert.equal(r.outcome, 'Request cancelled');
    assert.equal(r.second, null);
    assert.equal(r.resend, `resource id ${r.rid} is invalid`);
    assert.equal(requests.filter((x) => x.url === '/hold' && !x.closed).length, 1);
    await waitFor(() => requests.some((x) => x.closed === '/hold'), { what: 'the held connection to close', timeout: 5000 });
  });

  test('a URL outside the HTTP scope is refused before any request leaves', async () => {
    requests.length = 0;
    const refused = [
      'http://127.0.0.1:8788/stream', // other port
      'http://127.0.0.2:8787/stream', // other host
      'http://localhost:8787/stream', // the same server by another name
      'https://127.0.0.1:8787/stream', // other scheme
      'http://user@127.0.0.1:8787/stream', // user-info
      'http://127.0.0.1:8787@127.0.0.2:8787/stream', // user-info that hides the real host
      'http://127.0.0.1:8787\\@127.0.0.2:8787/stream',
      'http://127.0.0.1.:8787/stream', // trailing dot
      'http://0x7f.0.0.1:8787/stream',
    ];
    for (const url of refused) {
      const r = await session.executeAsync(PAGE_FETCH, [url, { read: true }]);
      assert.deepEqual(r, { ok: false, error: `url not allowed on the configured scope: ${url}` }, url);
    }
    await sleep(300);
    assert.deepEqual(requests, [], 'no server saw a request');
    // The control: the scoped origin is reached (dot segments resolve inside it).
    const ok = await session.executeAsync(PAGE_FETCH, ['http://127.0.0.1:8787/a/../empty', { read: false }]);
    assert.equal(ok.value?.status, 204, JSON.stringify(ok));
    assert.deepEqual(requests.map((x) => `${x.server}${x.url}`), ['127.0.0.1:8787/empty']);
  });

  // The page's own proxy fetch (the module the UI uses in the shell), compiled from its source
  // and run in the page against the same servers.
  test('the page\'s proxy fetch: a streamed body, 204 without a body, abort, scope refusal', async () => {
    await session.execute(await pageModule('bridge/http.ts', '__e2eHttp'));
    requests.length = 0;
    const r = await session.executeAsync(`const done = arguments[0];
      const { fetch } = window.__e2eHttp;
      const settle = (p) => p.then((v) => v, (e) => 'rejected: ' + (e && e.message || e));
      (async () => {
        const streamed = await fetch('http://127.0.0.1:8787/stream', { headers: { 'x-lumora-client': 'page' } });
        const cloneHeader = streamed.clone().headers.get('x-lumora-test');
        const chunks = [];
        const reader = streamed.body.getReader();
        for (;;) { const { done: end, value } = await reader.read(); if (end) break; chunks.push(new TextDecoder().decode(value)); }
        const empty = await fetch('http://127.0.0.1:8787/empty');
        const controller = new AbortController();
        const held = settle(fetch('http://127.0.0.1:8787/hold', { signal: controller.signal }));
        await new Promise((r) => setTimeout(r, 300));
        controller.abort();
        const aborted = await held;
        const preAborted = await settle(fetch('http://127.0.0.1:8787/empty', { signal: AbortSignal.abort() }));
        const outside = await settle(fetch('http://127.0.0.1:8788/stream'));
        return {
          status: streamed.status, url: streamed.url, header: streamed.headers.get('x-lumora-test'),
          cloneHeader, chunks,
          emptyStatus: empty.status, emptyBody: empty.body, aborted, preAborted, outside,
        };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.status, 200);
    assert.equal(r.url, 'http://127.0.0.1:8787/stream');
    assert.equal(r.header, 'streamed');
    assert.equal(r.cloneHeader, 'streamed');
    assert.ok(r.chunks.length >= 3, `only ${r.chunks.length} chunks`);
    assert.equal(r.chunks.join(''), 'first part;second part;third part.');
    assert.equal(r.emptyStatus, 204);
    assert.equal(r.emptyBody, null);
    assert.equal(r.aborted, 'rejected: Request cancelled');
    assert.equal(r.preAborted, 'rejected: Request cancelled');
    assert.match(r.outside, /^rejected: .*not allowed on the configured scope/);
    await waitFor(() => requests.some((x) => x.closed === '/hold'), { what: 'the aborted request\'s connection to close', timeout: 5000 });
    // One request each for the stream, the 204 and the aborted one; none for the pre-aborted or
    // the refused.
    assert.deepEqual(requests.filter((x) => !x.closed).map((x) => `${x.server}${x.url}`),
      ['127.0.0.1:8787/stream', '127.0.0.1:8787/empty', '127.0.0.1:8787/hold']);
    assert.equal(requests[0].headers['x-lumora-client'], 'page');
  });

  // The page's own fetch of a body URL reads the answer without bridge calls: once, and only from
  // the page whose request it answers.
  test('a body URL gives its body once, to the page that asked, never to a frame of another origin', async () => {
    const r = await session.executeAsync(`const done = arguments[0];
      const bridge = window.__LUMORA_BRIDGE__;
      const text = (url) => fetch(url, { cache: 'no-store' }).then((a) => (a.ok ? a.text() : 'status ' + a.status), () => 'failed');
      const send = async (path) => {
        const rid = await bridge.invoke('plugin:http|fetch', { clientConfig: {
          method: 'GET', url: 'http://127.0.0.1:8787' + path, headers: [], data: null } });
        return bridge.invoke('plugin:http|fetch_send', { rid });
      };
      // A sandboxed frame (an opaque origin) that was told the URL.
      const fromFrame = (url) => new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = '<script>fetch(' + JSON.stringify(url) + ').then((a) => a.text()).then('
          + '(t) => parent.postMessage({ e2eBody: t }, "*"), () => parent.postMessage({ e2eBody: "failed" }, "*"))<\\/script>';
        const on = (event) => {
          if (!event.data || !('e2eBody' in event.data)) return;
          window.removeEventListener('message', on);
          frame.remove();
          resolve(event.data.e2eBody);
        };
        window.addEventListener('message', on);
        document.body.append(frame);
      });
      (async () => {
        const a = await send('/stream');
        const b = await send('/ok');
        const last = a.bodyUrl.slice(-1);
        const wrongToken = await text(a.bodyUrl.slice(0, -1) + (last === '0' ? '1' : '0'));
        const otherRid = await text(a.bodyUrl.replace('/' + a.rid + '/', '/' + b.rid + '/'));
        const frame = await fromFrame(a.bodyUrl);
        const first = await text(a.bodyUrl);
        const second = await text(a.bodyUrl);
        const readAfter = await bridge.invoke('plugin:http|fetch_read_body', { rid: a.rid }).then(() => 'read', (e) => String(e));
        const other = await text(b.bodyUrl);
        return { url: a.bodyUrl, wrongToken, otherRid, frame, first, second, readAfter, other };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.match(r.url, /^[a-z-]+:\/\/localhost\/\.http-body\/\d+\/[0-9a-f]{32}$/);
    assert.deepEqual({ wrongToken: r.wrongToken, otherRid: r.otherRid, frame: r.frame },
      { wrongToken: 'failed', otherRid: 'failed', frame: 'failed' });
    // None of those took the body: the page reads it whole, and only once.
    assert.equal(r.first, 'first part;second part;third part.');
    assert.equal(r.second, 'failed');
    assert.match(r.readAfter, /^resource id \d+ is invalid$/);
    assert.equal(r.other, 'ok');
  });

  // The shell's HTTP session has six connections per host and gives one back only when its body
  // is read to the end or let go: answers the page never reads must not use them up.
  test('fifty answers the page leaves unread (204, refusals, status-only calls) do not hold up the next request', async () => {
    await session.execute(await pageModule('bridge/http.ts', '__e2eHttp'));
    requests.length = 0;
    const r = await session.executeAsync(`const done = arguments[0];
      const { fetch } = window.__e2eHttp;
      const within = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(() => r('timed out'), ms))]);
      (async () => {
        const statuses = [];
        for (let i = 0; i < 50; i++) {
          const kind = ['/empty', '/refused', '/ok'][i % 3];
          const answer = await within(fetch('http://127.0.0.1:8787' + kind, kind === '/ok' ? { discardBody: true } : {}), 5000);
          if (answer === 'timed out') return { statuses, stuckAt: i };
          statuses.push(answer.status);
        }
        const started = performance.now();
        const next = await within(fetch('http://127.0.0.1:8787/ok').then((a) => a.text()), 5000);
        return { statuses, next, ms: performance.now() - started };
      })().then(done, (e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.stuckAt, undefined, `request ${r.stuckAt + 1} waited for a connection`);
    assert.deepEqual(new Set(r.statuses), new Set([204, 401, 200]));
    assert.equal(r.statuses.length, 50);
    assert.equal(r.next, 'ok');
    assert.ok(r.ms < 2000, `the next request took ${r.ms} ms`);
    assert.equal(requests.length, 51);
  });

  test('answers a page left unread are let go when the page reloads', async () => {
    const reload = async () => {
      await session.execute('window.__oldDocument = true; location.reload()');
      await waitFor(() => session.execute("return !window.__oldDocument && document.readyState === 'complete'"), {
        what: 'the reloaded page',
      });
    };
    // Earlier tests may have left a raw body unread: start from a page that holds none.
    await reload();
    // Six raw bodies, never read nor cancelled: every connection to the host is taken.
    for (let i = 0; i < 6; i++) {
      const r = await session.executeAsync(PAGE_FETCH, ['http://127.0.0.1:8787/ok', { read: false }]);
      assert.ok(r.ok, r.error);
    }
    const seventh = (ms) =>
      session.executeAsync(`const [ms, done] = arguments;
        const within = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r({ ok: false, error: 'timed out' }), ms))]);
        const fetchRaw = new Function('arguments', ${JSON.stringify(PAGE_FETCH)});
        within(new Promise((resolve) => fetchRaw(['http://127.0.0.1:8787/ok', { read: true }, resolve]))).then(done);`, [ms]);
    // The control: with every connection held, the next request waits (it is still waiting when
    // the page goes).
    assert.deepEqual(await seventh(1500), { ok: false, error: 'timed out' });
    await reload();
    const r = await seventh(5000);
    assert.ok(r.ok, r.error);
    assert.deepEqual(r.value.reads.map((x) => x.data).join(''), 'ok');
  });

  test('a target="_blank" link goes to the default browser and the page stays', async () => {
    const before = await session.execute('return location.href');
    const url = 'https://example.com/lumora-e2e?room=1&x=%E2%9C%93';
    await session.execute(`const [url] = arguments;
      const a = document.createElement('a');
      a.id = 'e2e-link'; a.href = url; a.target = '_blank'; a.textContent = 'link';
      a.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff';
      document.body.append(a);`, [url]);
    const found = await session.driver.request('POST', `/session/${session.id}/element`, {
      using: 'css selector', value: '#e2e-link' });
    const element = Object.values(found.value)[0];
    await session.driver.request('POST', `/session/${session.id}/element/${element}/click`, {});
    await waitFor(() => openedUrls().includes(url), { what: 'the stand-in browser to get the link', timeout: 10000 });
    assert.equal(await session.execute('return location.href'), before);

    // A mailto link is outside the opener's scope: nothing opens, the page stays.
    await session.execute(`const a = document.getElementById('e2e-link');
      a.href = 'mailto:someone@example.com';`);
    await session.driver.request('POST', `/session/${session.id}/element/${element}/click`, {});
    await sleep(1000);
    assert.deepEqual(openedUrls(), [url]);
    assert.equal(await session.execute('return location.href'), before);

    // With the Meta key held the click is the web view's own: the opener is not asked.
    await session.execute(`const a = document.getElementById('e2e-link');
      a.href = arguments[0];
      window.__e2eClick = null;
      a.addEventListener('click', (e) => { window.__e2eClick = { meta: e.metaKey }; }, { once: true });`,
    [`${url}&meta=1`]);
    const META = '\uE03D';
    await session.driver.request('POST', `/session/${session.id}/actions`, {
      actions: [
        { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: META }, { type: 'pause', duration: 0 },
          { type: 'pause', duration: 0 }, { type: 'keyUp', value: META }] },
        { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': element }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }] },
      ],
    });
    await session.driver.request('DELETE', `/session/${session.id}/actions`);
    assert.deepEqual(await session.execute('return window.__e2eClick'), { meta: true }, 'the click landed');
    await sleep(1000);
    assert.deepEqual(openedUrls(), [url]);
    assert.equal(await session.execute('return location.href'), before);
  });

  test('embedded frames cannot call the shell, and no frame leaves the origin', async () => {
    // A frame of another origin (sandboxed: opaque origin) and one of the page's own origin both
    // reach the message handler itself, but not the bridge object's key.
    const answers = await session.executeAsync(`const done = arguments[0];
      const probe = \`<script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
        const tell = (v) => parent.postMessage({ e2eFrame: v }, '*');
        if (!h) tell('no handler');
        else h.postMessage({ cmd: 'secret_load', args: { key: 'desktop_jwt' }, label: 'main', key: 'guess' })
          .then((v) => tell('resolved ' + JSON.stringify(v)), (e) => tell(String(e && e.message || e)));
      <\/script>\`;
      const results = [];
      window.addEventListener('message', (event) => {
        if (event.data && 'e2eFrame' in event.data) results.push(event.data.e2eFrame);
        if (results.length === 2) done(results);
      });
      for (const sandbox of ['allow-scripts', null]) {
        const frame = document.createElement('iframe');
        if (sandbox) frame.setAttribute('sandbox', sandbox);
        frame.srcdoc = probe;
        document.body.append(frame);
      }`);
    assert.deepEqual(answers, [REFUSED, REFUSED]);
    // The page itself still calls through its bridge object.
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: true, value: '0.3.18' });

    // Frames, named or not, are refused navigations off the origin as the window itself is.
    const before = requests.length;
    const outside = `http://${OUTSIDE[0].host}:${OUTSIDE[0].port}`;
    await session.execute(`const [outside] = arguments;
      const named = document.createElement('iframe');
      named.name = 'e2e-named';
      named.src = outside + '/frame-named';
      document.body.append(named);
      const plain = document.createElement('iframe');
      plain.src = outside + '/frame-plain';
      document.body.append(plain);
      const a = document.createElement('a');
      a.href = outside + '/frame-target';
      a.target = 'e2e-named';
      document.body.append(a);
      a.click();`, [outside]);
    await sleep(1500);
    assert.deepEqual(requests.slice(before).filter((r) => r.url).map((r) => r.url), []);
    assert.match(await session.execute('return location.href'), /^[a-z-]+:\/\/localhost\//);
  });
});
