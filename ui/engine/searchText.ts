// Text rules shared by the search screen and the in-room search.

import { roomDisplayTitle } from './roomRows';
import type { RoomSummary, SearchHit } from '../services/wire';

export const SEARCH_QUERY_MIN = 2;
export const SEARCH_QUERY_MAX = 50;
const SNIPPET_CONTEXT = 24;
const ROOM_MATCH_LIMIT = 5;

export type SearchQueryCheck = { ok: true; query: string } | { ok: false; reason: 'too_short' | 'too_long' };

export function validateSearchQuery(query: string | null | undefined): SearchQueryCheck {
  const trimmed = (query ?? '').trim();
  if (trimmed.length < SEARCH_QUERY_MIN) return { ok: false, reason: 'too_short' };
  if (trimmed.length > SEARCH_QUERY_MAX) return { ok: false, reason: 'too_long' };
  return { ok: true, query: trimmed };
}

export interface SearchSegment {
  text: string;
  hit: boolean;
}

// A literal, case-blind pattern. The regular expression's own case folding keeps positions intact,
// which lower-casing both texts would not for letters whose lower case is longer.
function literalPattern(query: string): RegExp {
  return new RegExp(query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'gi');
}

export function splitSearchHits(text: string, query: string | null | undefined): SearchSegment[] {
  const needle = (query ?? '').trim();
  if (!needle) return [{ text, hit: false }];
  const segments: SearchSegment[] = [];
  let cursor = 0;
  for (const match of text.matchAll(literalPattern(needle))) {
    if (match.index > cursor) segments.push({ text: text.slice(cursor, match.index), hit: false });
    segments.push({ text: match[0], hit: true });
    cursor = match.index + match[0].length;
  }
  if (cursor < text.length) segments.push({ text: text.slice(cursor), hit: false });
  return segments.length > 0 ? segments : [{ text, hit: false }];
}

export function searchSnippet(text: string | null | undefined, query: string | null | undefined): string {
  const flat = (text ?? '').replace(/\s+/g, ' ').trim();
  if (!flat) return '';
  const needle = (query ?? '').trim();
  const found = needle ? flat.search(literalPattern(needle)) : -1;
  let start = 0;
  let end = Math.min(flat.length, SNIPPET_CONTEXT * 2);
  if (found >= 0) {
    start = Math.max(0, found - SNIPPET_CONTEXT);
    end = Math.min(flat.length, found + needle.length + SNIPPET_CONTEXT);
  }
  return `${start > 0 ? '…' : ''}${flat.slice(start, end)}${end < flat.length ? '…' : ''}`;
}

export function matchRoomsByName(rows: readonly RoomSummary[], query: string | null | undefined): RoomSummary[] {
  const needle = (query ?? '').trim().toLowerCase();
  if (!needle) return [];
  return rows.filter((row) => roomDisplayTitle(row).toLowerCase().includes(needle)).slice(0, ROOM_MATCH_LIMIT);
}

export function mediaLabel(hit: Pick<SearchHit, 'has_media' | 'media_kind'>): string {
  if (!hit.has_media) return '';
  return hit.media_kind === 'video' ? '[동영상]' : '[사진]';
}
