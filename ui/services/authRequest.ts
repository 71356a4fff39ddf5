import { settings } from '../config';
import { ApiError } from './ApiError';
import { apiFetch } from './apiFetch';
import { readJsonRecord, textMember, type JsonRecord } from './jsonBody';
import type { DesktopSession, DesktopToken } from './wire';

// The desktop-login calls speak a slightly different dialect from the chat calls: no client-kind
// header, and the human-readable `message` of an error body wins over its code.

function loginHeaders(): Record<string, string> {
  return { 'Content-Type': 'application/json', 'X-Kestrel-Client-Version': settings.appVersion };
}

function bearer(token: string): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

// Keeps the caller's order and spelling (a Headers object would sort and lower-case them).
function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  if (headers === undefined) return [];
  if (headers instanceof Headers) {
    const pairs: [string, string][] = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    return pairs;
  }
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  return Object.entries(headers);
}

export async function authRequest<T = JsonRecord>(
  path: string,
  request: RequestInit = {},
  baseUrl: string = settings.apiBaseUrl,
): Promise<T> {
  const own = headerPairs(request.headers);
  const overridden = new Set(own.map(([name]) => name.toLowerCase()));
  // The request's own headers win over the defaults, whatever their spelling.
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(loginHeaders())) {
    if (!overridden.has(name.toLowerCase())) headers[name] = value;
  }
  for (const [name, value] of own) headers[name] = value;
  const answer = await apiFetch(baseUrl + path, { ...request, headers });
  const body = await readJsonRecord(answer);
  if (!answer.ok) {
    const code = textMember(body, 'error');
    throw new ApiError(textMember(body, 'message') ?? code ?? `HTTP ${answer.status}`, {
      status: answer.status,
      ...(code !== undefined ? { code } : {}),
    });
  }
  return body as T;
}

export function exchangeDesktopTicket(ticket: string, baseUrl?: string): Promise<DesktopToken> {
  return authRequest<DesktopToken>(
    '/auth/desktop/exchange',
    { method: 'POST', body: JSON.stringify({ ticket }) },
    baseUrl,
  );
}

export function refreshDesktopToken(token: string, baseUrl?: string): Promise<DesktopToken> {
  return authRequest<DesktopToken>('/auth/desktop/refresh', { method: 'POST', headers: bearer(token) }, baseUrl);
}

export function fetchDesktopSession(token: string, baseUrl?: string): Promise<DesktopSession> {
  return authRequest<DesktopSession>('/auth/desktop/session', { method: 'GET', headers: bearer(token) }, baseUrl);
}

/** Ends the desktop session behind the token at the service (204; the token is refused from then on). */
export async function endDesktopSession(token: string, baseUrl?: string): Promise<void> {
  await authRequest('/auth/desktop/logout', { method: 'POST', headers: bearer(token) }, baseUrl);
}
