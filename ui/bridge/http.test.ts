import { createServer, request as httpRequest, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetch } from './http';
import { FakeShell } from './shell.fixture';

const shell = FakeShell.install(window);

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

async function readAll(response: Response): Promise<Uint8Array[]> {
  const reader = response.body!.getReader();
  const chunks: Uint8Array[] = [];
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return chunks;
    chunks.push(value);
  }
}

const text = (chunks: Uint8Array[]): string => Buffer.concat(chunks).toString('utf8');

/** Scripted proxy: request 1, response 2, body reads taken from a list. */
function scriptedProxy(
  sent: Partial<{ status: number; statusText: string; url: string; headers: [string, string][] }> = {},
  reads: (number[] | Error)[] = [],
): void {
  shell
    .on('plugin:http|fetch', () => 1)
    .on('plugin:http|fetch_send', () => ({
      status: 200,
      statusText: 'OK',
      url: 'https://api.test/x',
      headers: [],
      rid: 2,
      ...sent,
    }))
    .on('plugin:http|fetch_read_body', () => {
      const next = reads.shift() ?? [1];
      if (next instanceof Error) throw next.message;
      return new Uint8Array(next);
    })
    .on('plugin:http|fetch_cancel', () => null)
    .on('plugin:http|fetch_cancel_body', () => null);
}

beforeEach(() => shell.reset());

describe('fetch through the proxy to a loopback server', () => {
  let server: Server;
  let origin: string;

  beforeAll(async () => {
    server = createServer((req, res) => {
      const body: Buffer[] = [];
      req.on('data', (c: Buffer) => body.push(c));
      req.on('end', () => {
        if (req.url === '/stream') {
          res.writeHead(200, { 'content-type': 'text/plain' });
          let n = 0;
          const tick = (): void => {
            if (n === 4) return void res.end();
            res.write(`part-${n++};`);
            setTimeout(tick, 10);
          };
          tick();
        } else if (req.url === '/empty') {
          res.writeHead(204).end();
        } else {
          res.setHeader('set-cookie', ['a=1', 'b=2']);
          res.setHeader('content-type', 'application/json');
          res.end(JSON.stringify({ method: req.method, headers: req.headers, body: Buffer.concat(body).toString() }));
        }
      });
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

    // The proxy plug-in's behaviour over a real socket: chunks as they arrive, then the end flag.
    let nextRid = 1;
    type ClientConfig = { method: string; url: string; headers: [string, string][]; data: number[] | null };
    const pending = new Map<number, ClientConfig>();
    const bodies = new Map<number, { res: IncomingMessage; chunks: AsyncIterator<Buffer> }>();
    shell.on('plugin:http|fetch', (args) => {
      const rid = nextRid++;
      pending.set(rid, args.clientConfig as ClientConfig);
      return rid;
    });
    shell.on('plugin:http|fetch_send', (args) => {
      const config = pending.get(args.rid as number)!;
      return new Promise((resolve, reject) => {
        const headers: Record<string, string> = {};
        for (const [name, value] of config.headers) {
          const key = name.toLowerCase();
          headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
        }
        const req = httpRequest(config.url, { method: config.method, headers }, (res) => {
          const rid = nextRid++;
          bodies.set(rid, { res, chunks: res[Symbol.asyncIterator]() });
          const raw: [string, string][] = [];
          for (let i = 0; i < res.rawHeaders.length; i += 2) raw.push([res.rawHeaders[i]!, res.rawHeaders[i + 1]!]);
          resolve({ status: res.statusCode, statusText: res.statusMessage, url: config.url, headers: raw, rid });
        });
        req.on('error', reject);
        req.end(Buffer.from(config.data ?? []));
      });
    });
    shell.on('plugin:http|fetch_read_body', async (args) => {
      const { value, done } = await bodies.get(args.rid as number)!.chunks.next();
      return done ? new Uint8Array([1]) : new Uint8Array([...value, 0]);
    });
    shell.on('plugin:http|fetch_cancel_body', (args) => {
      bodies.get(args.rid as number)?.res.destroy();
      return null;
    });
  });

  afterAll(() => new Promise<void>((r) => server.close(() => r())));

  it('sends method, headers and body, and answers with the server\'s status, headers and JSON', async () => {
    const response = await fetch(`${origin}/echo`, {
      method: 'POST',
      headers: { 'X-Kestrel-Client': 'desktop', Authorization: 'Bearer t0k' },
      body: '안녕',
    });
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.url).toBe(`${origin}/echo`);
    expect(response.headers.get('set-cookie')).toContain('a=1');
    const seen = (await response.json()) as { method: string; headers: Record<string, string>; body: string };
    expect(seen.method).toBe('POST');
    expect(seen.body).toBe('안녕');
    expect(seen.headers['x-kestrel-client']).toBe('desktop');
    expect(seen.headers.authorization).toBe('Bearer t0k');
    expect(seen.headers['content-type']).toMatch(/^text\/plain/);
  });

  it('streams the body chunk by chunk as it is read', async () => {
    const response = await fetch(`${origin}/stream`);
    const chunks = await readAll(response);
    expect(text(chunks)).toBe('part-0;part-1;part-2;part-3;');
    expect(chunks.length).toBeGreaterThan(1);
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(chunks.length + 1);
  });

  it('reads nothing for a 204', async () => {
    const response = await fetch(`${origin}/empty`, { method: 'DELETE' });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(shell.callsOf('plugin:http|fetch_read_body')).toEqual([]);
  });
});

describe('fetch request building', () => {
  it.each<[string, HeadersInit]>([
    ['an object', { 'Content-Type': 'application/json', 'X-N': '1' }],
    ['a header list', new Headers({ 'content-type': 'application/json', 'x-n': '1' })],
    ['pairs', [['CONTENT-TYPE', 'application/json'], ['X-N', '1']]],
  ])('starts from the caller\'s headers given as %s and adds only what is missing', async (_name, headers) => {
    scriptedProxy();
    await fetch('https://api.test/chat/messages', { method: 'POST', headers, body: '{"text":"hi"}' });
    const config = shell.callsOf('plugin:http|fetch')[0]?.args.clientConfig as { headers: [string, string][] };
    const names = config.headers.map(([name]) => name.toLowerCase());
    expect(names.filter((n) => n === 'content-type')).toHaveLength(1);
    expect(config.headers.find(([n]) => n.toLowerCase() === 'content-type')?.[1]).toBe('application/json');
    expect(config.headers.find(([n]) => n.toLowerCase() === 'x-n')?.[1]).toBe('1');
  });

  it('sends the body as numbers, no body as null, and proxy options only when given', async () => {
    scriptedProxy();
    await fetch('https://api.test/a', { method: 'PUT', body: new Uint8Array([0, 200, 255]), connectTimeout: 5000 });
    await fetch(new URL('https://api.test/b'));
    const [put, get] = shell.callsOf('plugin:http|fetch').map((c) => c.args.clientConfig);
    expect(put).toEqual({ method: 'PUT', url: 'https://api.test/a', headers: [], data: [0, 200, 255], connectTimeout: 5000 });
    expect(get).toEqual({ method: 'GET', url: 'https://api.test/b', headers: [], data: null });
  });

  it('fails with the proxy\'s refusal and sends nothing', async () => {
    scriptedProxy();
    shell.on('plugin:http|fetch', () => {
      throw 'url not allowed on the configured scope: https://evil.test/';
    });
    await expect(fetch('https://evil.test/')).rejects.toBe('url not allowed on the configured scope: https://evil.test/');
    expect(shell.callsOf('plugin:http|fetch_send')).toEqual([]);
  });
});

describe('fetch response', () => {
  it.each([101, 103, 204, 205, 304])('has no body, reads nothing and releases the shell\'s body for status %i', async (status) => {
    scriptedProxy({ status });
    const response = await fetch('https://api.test/x');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(shell.callsOf('plugin:http|fetch_read_body')).toEqual([]);
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
  });

  it('lets the body go at once for a caller that wants only the status', async () => {
    scriptedProxy({ status: 200 }, [[65, 0]]);
    const response = await fetch('https://api.test/presence', { method: 'POST', discardBody: true });
    expect([response.status, response.ok, response.body]).toEqual([200, true, null]);
    expect(shell.callsOf('plugin:http|fetch_read_body')).toEqual([]);
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
    expect(shell.callsOf('plugin:http|fetch')[0]?.args.clientConfig).not.toHaveProperty('discardBody');
  });

  it('reads an error answer before handing it over, so the caller may leave it unread', async () => {
    scriptedProxy({ status: 401, statusText: 'Unauthorized' }, [[...Buffer.from('{"error":'), 0], [...Buffer.from('"x"}'), 0], [1]]);
    const response = await fetch('https://api.test/x');
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(3);
    // Read to its end: the shell has already let it go, nothing is left to cancel.
    expect(shell.callsOf('plugin:http|fetch_cancel_body')).toEqual([]);
    expect(await response.json()).toEqual({ error: 'x' });
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(3);
  });

  it('keeps at most 64 KiB of an error answer and releases the rest unread', async () => {
    const part = [...new Uint8Array(40 * 1024).fill(120), 0];
    scriptedProxy({ status: 500 }, [part, part, part, part]);
    const response = await fetch('https://api.test/x');
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(2);
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
    expect((await response.arrayBuffer()).byteLength).toBe(64 * 1024);
  });

  it('fails and releases the body when reading an error answer fails', async () => {
    scriptedProxy({ status: 503 }, [[65, 0], new Error('connection reset')]);
    await expect(fetch('https://api.test/x')).rejects.toBe('connection reset');
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
  });

  it('closes the stream on a read that holds only the end flag, with no chunk', async () => {
    scriptedProxy({}, [[1]]);
    const response = await fetch('https://api.test/x');
    expect(await readAll(response)).toEqual([]);
  });

  it('delivers each read but the last byte, and drops the data of the closing read', async () => {
    scriptedProxy({}, [[65, 66, 0], [67, 5], [0], [99, 1]]);
    const chunks = await readAll(await fetch('https://api.test/x'));
    expect(chunks.map((c) => [...c])).toEqual([[65, 66], [67], []]);
  });

  it('errors the stream and cancels the body when a read fails', async () => {
    scriptedProxy({}, [[65, 0], new Error('connection reset')]);
    const response = await fetch('https://api.test/x');
    await expect(readAll(response)).rejects.toBe('connection reset');
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
  });

  it('cancels the body when the reader cancels the stream', async () => {
    scriptedProxy({}, [[65, 0]]);
    const response = await fetch('https://api.test/x');
    const reader = response.body!.getReader();
    await reader.read();
    await reader.cancel();
    await settle();
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
  });

  it('keeps the proxy\'s url and headers on the response and on every clone', async () => {
    scriptedProxy({
      status: 201,
      statusText: 'Created',
      url: 'https://api.test/after-redirect',
      headers: [['Set-Cookie', 's=1'], ['X-Request-Id', 'r-9']],
    });
    const response = await fetch('https://api.test/before');
    for (const r of [response, response.clone(), response.clone().clone()]) {
      expect([r.status, r.statusText, r.url]).toEqual([201, 'Created', 'https://api.test/after-redirect']);
      expect(r.headers.get('set-cookie')).toBe('s=1');
      expect(r.headers.get('x-request-id')).toBe('r-9');
    }
    expect(Reflect.set(response, 'url', 'https://elsewhere.test/')).toBe(false);
    expect(Reflect.set(response, 'headers', new Headers())).toBe(false);
    expect(response.url).toBe('https://api.test/after-redirect');
  });
});

describe('fetch abort', () => {
  it('fails at once when already aborted, without a call', async () => {
    scriptedProxy();
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('https://api.test/x', { signal: controller.signal })).rejects.toThrow('Request cancelled');
    expect(shell.calls).toEqual([]);
  });

  it('cancels the request when aborted before it was sent', async () => {
    scriptedProxy();
    const controller = new AbortController();
    shell.on('plugin:http|fetch', () => (controller.abort(), 1));
    await expect(fetch('https://api.test/x', { signal: controller.signal })).rejects.toThrow('Request cancelled');
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:http|fetch', expect.anything()],
      ['plugin:http|fetch_cancel', { rid: 1 }],
    ]);
  });

  it('after sending, cancels the request once, cancels the body and errors the stream', async () => {
    scriptedProxy({}, [[65, 0]]);
    let releaseRead: () => void = () => {};
    const controller = new AbortController();
    const response = await fetch('https://api.test/x', { signal: controller.signal });
    shell.on('plugin:http|fetch_read_body', () => new Promise((r) => (releaseRead = () => r(new Uint8Array([66, 0])))));
    const reading = readAll(response);
    await settle();
    controller.abort();
    releaseRead();
    await expect(reading).rejects.toBe('Request cancelled');
    controller.abort();
    await settle();
    expect(shell.callsOf('plugin:http|fetch_cancel').map((c) => c.args)).toEqual([{ rid: 1 }]);
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
  });

  it('fails without waiting for a send in flight, and releases the response that comes later', async () => {
    scriptedProxy();
    let answer: (v: unknown) => void = () => {};
    shell.on('plugin:http|fetch_send', () => new Promise((r) => (answer = r)));
    const controller = new AbortController();
    const fetching = fetch('https://api.test/x', { signal: controller.signal });
    await settle();
    controller.abort();
    await expect(fetching).rejects.toThrow('Request cancelled');
    expect(shell.callsOf('plugin:http|fetch_cancel')).toHaveLength(1);

    answer({ status: 200, statusText: 'OK', url: 'https://api.test/x', headers: [], rid: 9 });
    await settle();
    expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 9 }]);
  });
});

describe('fetch through the body URL', () => {
  const BODY_URL = 'lumora-app://localhost/.http-body/2/secret';
  let pageFetches: { url: string; init: RequestInit | undefined }[];
  let answer: () => Response;

  /** The page's own fetch of the body URL answers with these chunks, or as `answer` says. */
  function bodyUrlServes(chunks: string[]): void {
    answer = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
            controller.close();
          },
        }),
      );
  }

  beforeEach(() => {
    pageFetches = [];
    bodyUrlServes(['first;', 'second']);
    vi.spyOn(globalThis, 'fetch').mockImplementation((url, init) => {
      pageFetches.push({ url: String(url), init });
      return Promise.resolve().then(answer);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('streams the body from the body URL, with no bridge read and nothing left to cancel', async () => {
    scriptedProxy({ bodyUrl: BODY_URL, headers: [['Content-Length', '12']] } as object);
    const response = await fetch('https://api.test/x');
    expect(text(await readAll(response))).toBe('first;second');
    expect(pageFetches.map((f) => [f.url, f.init?.cache])).toEqual([[BODY_URL, 'no-store']]);
    expect(shell.callsOf('plugin:http|fetch_read_body')).toEqual([]);
    await settle();
    expect(shell.callsOf('plugin:http|fetch_cancel_body')).toEqual([]);
  });

  it.each<[string, () => Response]>([
    ['refused', () => new Response(null, { status: 404 })],
    ['failing', () => { throw new TypeError('Load failed'); }],
  ])('falls back to bridge reads when the body URL is %s', async (_name, refusal) => {
    answer = refusal;
    scriptedProxy({ bodyUrl: BODY_URL } as object, [[65, 0], [1]]);
    expect(text(await readAll(await fetch('https://api.test/x')))).toBe('A');
    expect(shell.callsOf('plugin:http|fetch_read_body')).toHaveLength(2);
  });

  it('stops the page\'s read and cancels the body when the reader cancels, or on abort', async () => {
    for (const way of ['cancel', 'abort'] as const) {
      shell.reset();
      pageFetches = [];
      scriptedProxy({ bodyUrl: BODY_URL } as object);
      const controller = new AbortController();
      const response = await fetch('https://api.test/x', { signal: controller.signal });
      const reader = response.body!.getReader();
      await reader.read();
      if (way === 'cancel') await reader.cancel();
      else controller.abort();
      await settle();
      expect(pageFetches[0]?.init?.signal?.aborted).toBe(true);
      expect(shell.callsOf('plugin:http|fetch_cancel_body').map((c) => c.args)).toEqual([{ rid: 2 }]);
      if (way === 'abort') await expect(reader.read()).rejects.toBe('Request cancelled');
    }
  });
});
