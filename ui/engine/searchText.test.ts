import { describe, expect, it } from 'vitest';
import { matchRoomsByName, mediaLabel, searchSnippet, splitSearchHits, validateSearchQuery } from './searchText';
import { room } from './testMessages';

describe('validateSearchQuery', () => {
  it.each([
    ['  가 ', { ok: false, reason: 'too_short' }],
    [undefined, { ok: false, reason: 'too_short' }],
    [' 가나 ', { ok: true, query: '가나' }],
    ['x'.repeat(50), { ok: true, query: 'x'.repeat(50) }],
    ['x'.repeat(51), { ok: false, reason: 'too_long' }],
  ])('%j → %j', (query, result) => {
    expect(validateSearchQuery(query)).toEqual(result);
  });
});

describe('splitSearchHits', () => {
  const hits = (text: string, query: string) =>
    splitSearchHits(text, query).map((s) => (s.hit ? `[${s.text}]` : s.text)).join('|');

  it.each([
    ['Hello hello HELLO', 'hello', '[Hello]| |[hello]| |[HELLO]'],
    ['aaaa', 'aa', '[aa]|[aa]'],
    ['a.c abc', '.', 'a|[.]|c abc'],
    ['no match', 'xyz', 'no match'],
    ['whole', '  ', 'whole'],
    ['', 'x', ''],
  ])('%s / %s → %s', (text, query, expected) => {
    expect(hits(text, query)).toBe(expected);
  });
});

describe('searchSnippet', () => {
  const body = `${'a'.repeat(30)} 발주 ${'b'.repeat(30)}`;

  it('cuts 24 characters around the first hit, with marks where text was cut', () => {
    expect(searchSnippet(body, '발주')).toBe(`…${'a'.repeat(23)} 발주 ${'b'.repeat(23)}…`);
  });

  it('collapses whitespace and finds the query without regard to case', () => {
    expect(searchSnippet('  Hello\n\n  World  ', 'world')).toBe('Hello World');
  });

  it('takes the first 48 characters when the query is missing or not found', () => {
    expect(searchSnippet('x'.repeat(60), 'zz')).toBe(`${'x'.repeat(48)}…`);
    expect(searchSnippet('short', '')).toBe('short');
  });

  it('gives empty text for blank text', () => {
    expect(searchSnippet(' \n ', 'a')).toBe('');
  });
});

describe('matchRoomsByName and mediaLabel', () => {
  it('matches display titles case-blind, in list order, at most five', () => {
    const rows = [
      room('global', { kind: 'global' }),
      ...[1, 2, 3, 4, 5, 6].map((n) => room(`group:${n}`, { kind: 'group', name: `Team ${n}` })),
      room('dm:1', { kind: 'dm', peer: { nickname: 'team lead', profileImage: null } }),
    ];
    expect(matchRoomsByName(rows, ' TEAM ').map((r) => r.roomId)).toEqual([
      'group:1',
      'group:2',
      'group:3',
      'group:4',
      'group:5',
    ]);
    expect(matchRoomsByName(rows, '전체').map((r) => r.roomId)).toEqual(['global']);
    expect(matchRoomsByName(rows, '  ')).toEqual([]);
  });

  it.each([
    [{ has_media: true, media_kind: 'video' }, '[동영상]'],
    [{ has_media: true, media_kind: 'image' }, '[사진]'],
    [{ has_media: true, media_kind: null }, '[사진]'],
    [{ has_media: false, media_kind: 'video' }, ''],
  ])('mediaLabel(%j) → %j', (hit, label) => {
    expect(mediaLabel(hit)).toBe(label);
  });
});
