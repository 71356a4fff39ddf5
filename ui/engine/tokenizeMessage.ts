// Cuts a message's text into plain text, links, mentions and hashtags.
// Hashtags are found only so that their text is neither linked nor mentioned; they render as text.

export type MessageToken =
  | { kind: 'text'; text: string }
  | { kind: 'url'; text: string; url: string }
  | { kind: 'mention'; text: string; nickname: string }
  | { kind: 'tag'; text: string; tag: string };

type Candidate = Exclude<MessageToken, { kind: 'text' }> & { start: number; end: number };

const URL_CANDIDATE = /(?:https?:\/\/|www\.)[^\s<>"]+/g;
const HASHTAG = /#([\uAC00-\uD7A3A-Za-z0-9_]{1,30})/g;
const TRAILING_PUNCTUATION = new Set([
  '.', ',', '!', '?', ';', ':', "'", ']', ')',
  '\u3002', '\u3001', '\u300D', '\u300F', '\u201D', '\u2019', '\uFF09', '\uFF01', '\uFF1F',
]);
const WORD_BEFORE_WWW = /[A-Za-z0-9@._/-]/;
const INVALID_LINK_START = /[\s/?#.]/;
const WHITESPACE = /\s/;

// Kind order for candidates that start at the same place: a link beats a mention beats a hashtag.
const KIND_RANK: Record<Candidate['kind'], number> = { url: 0, mention: 1, tag: 2 };

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function count(text: string, ch: string): number {
  let n = 0;
  for (const c of text) if (c === ch) n++;
  return n;
}

// Drops sentence punctuation that follows a link; a ")" stays when it closes a "(" of the link.
function stripTrailing(candidate: string): string {
  let text = candidate;
  let closing = count(text, ')');
  const opening = count(text, '(');
  while (text.length > 0) {
    const last = text[text.length - 1]!;
    if (!TRAILING_PUNCTUATION.has(last)) break;
    if (last === ')') {
      if (closing <= opening) break;
      closing--;
    }
    text = text.slice(0, -1);
  }
  return text;
}

function hasValidStart(text: string): boolean {
  const prefix = text.startsWith('www.') ? 4 : text.startsWith('https://') ? 8 : 7;
  const next = text[prefix];
  return next !== undefined && !INVALID_LINK_START.test(next);
}

function findLinks(text: string): Candidate[] {
  const found: Candidate[] = [];
  for (const match of text.matchAll(URL_CANDIDATE)) {
    const start = match.index;
    const raw = match[0];
    if (raw.startsWith('www.') && start > 0 && WORD_BEFORE_WWW.test(text[start - 1]!)) continue;
    const linked = stripTrailing(raw);
    if (!hasValidStart(linked)) continue;
    const url = linked.startsWith('www.') ? `https://${linked}` : linked;
    found.push({ kind: 'url', text: linked, url, start, end: start + linked.length });
  }
  return found;
}

function findMentions(text: string, nicknames: readonly string[]): Candidate[] {
  if (nicknames.length === 0) return [];
  const pattern = new RegExp(`@(?:${nicknames.map(escapeRegExp).join('|')})`, 'g');
  const found: Candidate[] = [];
  for (const match of text.matchAll(pattern)) {
    const start = match.index;
    if (start > 0 && !WHITESPACE.test(text[start - 1]!)) continue;
    const mention = match[0];
    found.push({ kind: 'mention', text: mention, nickname: mention.slice(1), start, end: start + mention.length });
  }
  return found;
}

function findHashtags(text: string): Candidate[] {
  const found: Candidate[] = [];
  for (const match of text.matchAll(HASHTAG)) {
    const start = match.index;
    found.push({ kind: 'tag', text: match[0], tag: match[1]!.toLowerCase(), start, end: start + match[0].length });
  }
  return found;
}

function knownNicknames(members: readonly { nickname?: string | null }[]): string[] {
  const names = new Set<string>();
  for (const member of members) {
    if (typeof member.nickname === 'string' && member.nickname !== '') names.add(member.nickname);
  }
  // Longest first, so "@가나다" is not taken for "@가나" followed by "다".
  return [...names].sort((a, b) => b.length - a.length);
}

export function tokenizeMessage(
  text: string,
  members: readonly { nickname?: string | null }[] = [],
): MessageToken[] {
  if (!text) return [];
  const candidates = [
    ...findLinks(text),
    ...findMentions(text, knownNicknames(members)),
    ...findHashtags(text),
  ].sort((a, b) => a.start - b.start || KIND_RANK[a.kind] - KIND_RANK[b.kind]);

  const tokens: MessageToken[] = [];
  let cursor = 0;
  for (const candidate of candidates) {
    if (candidate.start < cursor) continue;
    if (candidate.start > cursor) tokens.push({ kind: 'text', text: text.slice(cursor, candidate.start) });
    const { start: _start, end, ...token } = candidate;
    tokens.push(token);
    cursor = end;
  }
  if (cursor < text.length) tokens.push({ kind: 'text', text: text.slice(cursor) });
  return tokens;
}
