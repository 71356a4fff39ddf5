import { isInShell } from '../bridge/core';
import { fetch as shellFetch } from '../bridge/http';

// Every REST request of the UI goes through here: inside the shell through its HTTP proxy (the web
// view's own network stack is not used there), in a plain browser through the page's fetch.

export type FetchFunction = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

/** `discardBody`: only the status is wanted; the answer's body is let go at once. */
export type ApiRequestInit = RequestInit & { discardBody?: boolean };

let override: FetchFunction | null = null;

/** Replaces the transport (tests); null restores the normal choice. */
export function setApiFetchTransport(transport: FetchFunction | null): void {
  override = transport;
}

function transport(): FetchFunction {
  if (override) return override;
  return isInShell() ? shellFetch : (input, init) => globalThis.fetch(input, init);
}

// The shell's fetch lets the body go itself; any other transport is told to by a cancel.
async function fetchDiscarding(transport: FetchFunction, input: string | URL | Request, init: RequestInit): Promise<Response> {
  if (transport === shellFetch) return shellFetch(input, { ...init, discardBody: true });
  const answer = await transport(input, init);
  void answer.body?.cancel().catch(() => undefined);
  return answer;
}

// Answer -> bearer token its request carried. Only the 401 handling reads it, to tell the session
// which token was refused (a late refusal of an old token must not end a newer session).
const bearerByAnswer = new WeakMap<Response, string>();
const BEARER = /^Bearer[ \t]+(.+)$/i;

function authorizationOf(input: string | URL | Request, init?: RequestInit): string | null {
  if (init?.headers !== undefined) return new Headers(init.headers).get('Authorization');
  return input instanceof Request ? input.headers.get('Authorization') : null;
}

export async function apiFetch(input: string | URL | Request, init?: ApiRequestInit): Promise<Response> {
  const { discardBody, ...requestInit } = init ?? {};
  const answer = discardBody
    ? await fetchDiscarding(transport(), input, requestInit)
    : await transport()(input, init === undefined ? undefined : requestInit);
  const match = BEARER.exec(authorizationOf(input, init) ?? '');
  if (match?.[1]) bearerByAnswer.set(answer, match[1]);
  return answer;
}

/** The bearer token the request of this answer carried, if any. */
export function bearerTokenOf(answer: Response): string | null {
  return bearerByAnswer.get(answer) ?? null;
}
