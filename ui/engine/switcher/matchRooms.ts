// The quick switcher's search: which rooms a query names, best first.
// Quality, best first: the name begins with the query, a word of it does, it holds the query
// anywhere; then the same three with lone consonants standing for syllables (초성), then
// consonants typed without the spaces between words. Equal quality: the newest message first,
// then the list's own order.

import { roomDisplayTitle } from '../roomRows';
import type { RoomSummary } from '../../services/wire';
import { charMatches, isInitialConsonant } from './hangulInitials';

export const SWITCHER_QUERY_LIMIT = 100;

export type MatchQuality = 0 | 1 | 2 | 3 | 4 | 5 | 6;

export interface RoomMatch {
  row: RoomSummary;
  title: string;
  quality: MatchQuality;
}

/** Characters as the member sees them: composed, lower case, one entry per code point. */
function chars(text: string): string[] {
  return [...text.normalize('NFC').toLowerCase()];
}

function isWordStart(name: readonly string[], at: number): boolean {
  if (at === 0) return true;
  const before = name[at - 1]!;
  return /[\s\-_·.,/()[\]]/u.test(before);
}

/** Where `query` occurs in `name` under `same`, preferring the start, then a word start. */
function bestPosition(name: readonly string[], query: readonly string[], same: (q: string, n: string) => boolean): 0 | 1 | 2 | null {
  let found: 0 | 1 | 2 | null = null;
  for (let at = 0; at + query.length <= name.length; at++) {
    let ok = true;
    for (let i = 0; i < query.length && ok; i++) ok = same(query[i]!, name[at + i]!);
    if (!ok) continue;
    const rank = at === 0 ? 0 : isWordStart(name, at) ? 1 : 2;
    if (rank === 0) return 0;
    if (found === null || rank < found) found = rank;
  }
  return found;
}

export function matchQuality(title: string, query: string): MatchQuality | null {
  const name = chars(title);
  const typed = chars(query.trim().slice(0, SWITCHER_QUERY_LIMIT));
  if (typed.length === 0) return 2;
  const literal = bestPosition(name, typed, (q, n) => q === n);
  if (literal !== null) return literal;
  if (!typed.some(isInitialConsonant)) return null;
  const initials = bestPosition(name, typed, charMatches);
  if (initials !== null) return (3 + initials) as MatchQuality;
  const squeeze = (list: readonly string[]) => list.filter((c) => !/\s/u.test(c));
  return bestPosition(squeeze(name), squeeze(typed), charMatches) !== null ? 6 : null;
}

function lastMessageTime(row: RoomSummary): number {
  const time = row.lastMessage ? Date.parse(row.lastMessage.created_at) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/** The rooms `query` names, best first; an empty query lists every room, newest first. */
export function matchRooms(rows: readonly RoomSummary[], query: string): RoomMatch[] {
  const matches: (RoomMatch & { time: number; order: number })[] = [];
  rows.forEach((row, order) => {
    const title = roomDisplayTitle(row);
    const quality = matchQuality(title, query);
    if (quality !== null) matches.push({ row, title, quality, time: lastMessageTime(row), order });
  });
  matches.sort((a, b) => a.quality - b.quality || (b.time > a.time ? 1 : b.time < a.time ? -1 : 0) || a.order - b.order);
  return matches.map(({ row, title, quality }) => ({ row, title, quality }));
}
