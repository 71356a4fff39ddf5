// Network fetch through the shell's HTTP proxy, with the browser's fetch as its model: the
// request goes out through the shell, the body streams back in chunks as the page reads it.
import { toByteArray } from './bytes';
import { invoke } from './core';

const CANCELLED = 'Request cancelled';

/** Statuses whose responses carry no body; nothing is read for them. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/** The most of an error answer's body kept for the caller; the rest is let go unread. */
export const MAX_ERROR_BODY_BYTES = 64 * 1024;

/** Request options understood by the proxy itself; never sent to the server. */
export interface ProxyOptions {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
  /** The caller wants only the status: the body is let go at once and the answer has none. */
  discardBody?: boolean;
}

interface SentResponse {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][] | Record<string, string>;
  rid: number;
  /** Where the page's own fetch reads the body straight from the shell, once. */
  bodyUrl?: string;
}

type HeaderPairs = [string, string][];

function cancelled(): Error {
  return new Error(CANCELLED);
}

function ignore(): void {}

/** The caller's headers first, then those the built request adds (a default content type). */
function headerPairs(given: HeadersInit | undefined, built: Headers): HeaderPairs {
  const pairs: HeaderPairs = [];
  if (given instanceof Headers) {
    given.forEach((value, name) => pairs.push([name, String(value)]));
  } else if (Array.isArray(given)) {
    for (const [name, value] of given) pairs.push([String(name), String(value)]);
  } else if (given) {
    for (const [name, value] of Object.entries(given)) pairs.push([name, String(value)]);
  }
  const present = new Set(pairs.map(([name]) => name.toLowerCase()));
  built.forEach((value, name) => {
    if (!present.has(name.toLowerCase())) pairs.push([name, value]);
  });
  return pairs;
}

function bodyBytes(chunk: unknown): Uint8Array {
  if (chunk instanceof ArrayBuffer) return new Uint8Array(chunk);
  if (Array.isArray(chunk)) return Uint8Array.from(chunk as number[]);
  throw new TypeError('unexpected body chunk from the shell');
}

/** Pins the proxy's url and headers on a response and on every clone made of it. */
function withProxyFields(response: Response, url: string, headers: HeaderPairs, status: number): Response {
  // Spelled out in full: an engine may already hold some of these as writable own properties.
  const fixed = (value: unknown): PropertyDescriptor => ({ value, enumerable: true, writable: false, configurable: false });
  const fields: PropertyDescriptorMap = {
    url: fixed(url),
    headers: fixed(new Headers(headers)),
    clone: {
      ...fixed(() => withProxyFields(Response.prototype.clone.call(response), url, headers, status)),
      enumerable: false,
    },
  };
  // The Response constructor refuses informational statuses; the real one is shown anyway.
  if (response.status !== status) {
    fields.status = fixed(status);
    fields.ok = fixed(status >= 200 && status < 300);
  }
  return Object.defineProperties(response, fields);
}

export async function fetch(input: string | URL | Request, init?: RequestInit & ProxyOptions): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw cancelled();

  const { maxRedirections, connectTimeout, proxy, danger, discardBody, ...requestInit } = init ?? {};
  const request = new Request(input, requestInit);
  const buffer = await request.arrayBuffer();
  const data = buffer.byteLength > 0 ? toByteArray(buffer) : null;
  const headers = headerPairs(init?.headers, request.headers);

  if (signal?.aborted) throw cancelled();

  const rid = await invoke<number>('plugin:http|fetch', {
    clientConfig: { method: request.method, url: request.url, headers, data, maxRedirections, connectTimeout, proxy, danger },
  });

  if (signal?.aborted) {
    await invoke<null>('plugin:http|fetch_cancel', { rid }).catch(ignore);
    throw cancelled();
  }

  // From here on an abort cancels the request and, once there is one, the response body.
  let responseRid: number | undefined;
  let bodyDone = false;
  let stream: ReadableStreamDefaultController<Uint8Array> | undefined;
  let rejectSend: (e: Error) => void = ignore;

  // Every body the page will not read to its end leaves the shell through here: the shell holds
  // a connection for each body until it is read to the end or cancelled.
  const cancelBody = (bodyRid: number): void => {
    void invoke<null>('plugin:http|fetch_cancel_body', { rid: bodyRid }).catch(ignore);
  };
  const endBody = (): void => {
    bodyDone = true;
    signal?.removeEventListener('abort', onAbort);
  };
  // Stops the page's own read of the body URL, when the body goes that way.
  let stopStreamed: () => void = ignore;
  const releaseBody = (): void => {
    if (bodyDone || responseRid === undefined) return;
    endBody();
    stopStreamed();
    cancelBody(responseRid);
  };
  function onAbort(): void {
    void invoke<null>('plugin:http|fetch_cancel', { rid }).catch(ignore);
    rejectSend(cancelled());
    if (responseRid !== undefined && !bodyDone) {
      releaseBody();
      // A plain text like every other bridge failure; the engine's text() and json() then
      // reject with exactly this message.
      stream?.error(CANCELLED);
    }
  }
  signal?.addEventListener('abort', onAbort, { once: true });

  const sending = invoke<SentResponse>('plugin:http|fetch_send', { rid });
  // A response that arrives after an abort is released at once.
  sending.then((late) => {
    if (responseRid === undefined && signal?.aborted) cancelBody(late.rid);
  }, ignore);

  let sent: SentResponse;
  try {
    sent = await Promise.race([
      sending,
      new Promise<never>((_, reject) => {
        rejectSend = reject;
      }),
    ]);
  } catch (e) {
    signal?.removeEventListener('abort', onAbort);
    throw e;
  }
  if (signal?.aborted) {
    // Aborted while the answer was on its way in: the listener has already run.
    cancelBody(sent.rid);
    throw cancelled();
  }
  responseRid = sent.rid;
  const bodyRid = sent.rid;
  const responseHeaders: HeaderPairs = Array.isArray(sent.headers)
    ? sent.headers.map(([name, value]) => [name, String(value)])
    : Object.entries(sent.headers).map(([name, value]) => [name, String(value)]);

  // One read of the body: the data, or null at its end.
  const readChunk = async (): Promise<Uint8Array | null> => {
    const chunk = bodyBytes(await invoke<unknown>('plugin:http|fetch_read_body', { rid: bodyRid }));
    // The last byte is a flag: 1 ends the body and the bytes before it are not data.
    return chunk.length === 0 || chunk[chunk.length - 1] === 1 ? null : chunk.slice(0, -1);
  };

  let body: BodyInit | null = null;
  if (NULL_BODY_STATUSES.has(sent.status) || discardBody) {
    releaseBody();
  } else if (sent.status < 200 || sent.status > 299) {
    // An error answer is small and often left unread (a refused token ends the session before
    // anyone looks at it): it is read here, within a bound, so that its connection is free at once.
    body = await readErrorBody(readChunk, () => bodyDone).then(
      ({ bytes, ended }) => {
        if (ended) endBody();
        else releaseBody();
        return bytes;
      },
      (e: unknown) => {
        const aborted = bodyDone;
        releaseBody();
        throw aborted ? cancelled() : e;
      },
    );
  } else {
    // Through the body URL when the shell gave one: the page's own fetch of it is quicker than
    // bridge reads for every size, small answers included (bench/bridge measures both). Through
    // bridge reads when there is none, or when the URL is refused.
    let streamed: ReadableStreamDefaultReader<Uint8Array> | null = null;
    if (sent.bodyUrl) {
      const internal = new AbortController();
      stopStreamed = () => internal.abort();
      streamed = await globalThis
        .fetch(sent.bodyUrl, { cache: 'no-store', signal: internal.signal })
        .then((answer) => (answer.ok && answer.body ? answer.body.getReader() : null))
        .catch(() => null);
      if (bodyDone) throw cancelled();
      stopStreamed = streamed ? () => internal.abort() : ignore;
    }
    const read: () => Promise<Uint8Array | null> = streamed ? streamedRead(streamed) : readChunk;
    body = new ReadableStream<Uint8Array>({
      start(controller) {
        stream = controller;
      },
      async pull(controller) {
        let chunk: Uint8Array | null;
        try {
          chunk = await read();
        } catch (e) {
          if (bodyDone) return;
          releaseBody();
          controller.error(e);
          return;
        }
        if (bodyDone) return;
        if (chunk === null) {
          endBody();
          controller.close();
          return;
        }
        controller.enqueue(chunk);
      },
      cancel() {
        releaseBody();
      },
    }, streamed ? READ_AHEAD : undefined);
  }

  const constructible = sent.status >= 200 && sent.status <= 599 ? sent.status : 200;
  let response: Response;
  try {
    response = new Response(body, { status: constructible, statusText: sent.statusText, headers: responseHeaders });
  } catch {
    // A header the page may not set on a response (the real list is pinned below).
    response = new Response(body, { status: constructible, statusText: sent.statusText });
  }
  return withProxyFields(response, sent.url, responseHeaders, sent.status);
}

// A body URL is read a few chunks ahead of the caller, so the next read is under way while the
// caller handles this one; bridge reads stay one at a time.
const READ_AHEAD: QueuingStrategy<Uint8Array> = { highWaterMark: 4 };

/** One read of the page's own fetch of the body URL: the data, or null at its end. */
function streamedRead(reader: ReadableStreamDefaultReader<Uint8Array>): () => Promise<Uint8Array | null> {
  return async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return null;
      if (value.byteLength > 0) return value;
    }
  };
}

/** Reads a body to its end, or to MAX_ERROR_BODY_BYTES; the caller lets the rest go. */
async function readErrorBody(
  readChunk: () => Promise<Uint8Array | null>,
  released: () => boolean,
): Promise<{ bytes: Uint8Array<ArrayBuffer>; ended: boolean }> {
  const chunks: Uint8Array[] = [];
  let size = 0;
  let ended = false;
  while (size < MAX_ERROR_BODY_BYTES) {
    const chunk = await readChunk();
    if (released()) throw cancelled();
    if (chunk === null) {
      ended = true;
      break;
    }
    chunks.push(chunk);
    size += chunk.length;
  }
  const bytes = new Uint8Array(Math.min(size, MAX_ERROR_BODY_BYTES));
  let at = 0;
  for (const chunk of chunks) {
    const part = chunk.subarray(0, bytes.length - at);
    bytes.set(part, at);
    at += part.length;
  }
  return { bytes, ended };
}
