// Login tickets come back from the web login page as "lumora://login?ticket=…" (or the host-less
// "lumora:login?ticket=…"); anything else that reaches the program through the scheme is ignored.

const MIN_TICKET = 16;
const MAX_TICKET = 128;

function target(url: URL): string {
  if (url.host !== '') return url.host;
  return url.pathname.replace(/^\/+/, '').split(/[/?]/, 1)[0] ?? '';
}

/** The ticket of a login deep link, or null. */
export function parseLoginDeepLink(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'lumora:' || target(url) !== 'login') return null;
  const ticket = url.searchParams.get('ticket');
  if (ticket === null || ticket.length < MIN_TICKET || ticket.length > MAX_TICKET) return null;
  return ticket;
}

/** The first login ticket among the URLs of one deep-link delivery. */
export function firstLoginTicket(urls: unknown): string | null {
  const list: unknown[] = Array.isArray(urls) ? urls : typeof urls === 'string' ? [urls] : [];
  for (const url of list) {
    if (typeof url !== 'string') continue;
    const ticket = parseLoginDeepLink(url);
    if (ticket !== null) return ticket;
  }
  return null;
}
