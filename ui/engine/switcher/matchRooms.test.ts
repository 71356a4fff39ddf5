import { describe, expect, it } from 'vitest';
import type { RoomSummary } from '../../services/wire';
import { initialOf } from './hangulInitials';
import { matchQuality, matchRooms } from './matchRooms';
import { nextUnreadRoom } from './nextUnreadRoom';

function group(id: number, name: string, at: string | null = null, unreadCount = 0): RoomSummary {
  return {
    kind: 'group',
    roomId: `group:${id}`,
    name,
    unreadCount,
    lastMessage: at ? { seq: 1, created_at: at, excerpt: null, sender_nickname: null } : null,
  };
}

describe('initial consonants', () => {
  it.each([
    ['가', 'ㄱ'],
    ['깋', 'ㄱ'],
    ['까', 'ㄲ'],
    ['주', 'ㅈ'],
    ['힣', 'ㅎ'],
    ['a', null],
    ['ㅈ', null],
    ['\uD7A4', null],
  ])('%s starts with %s', (char, initial) => {
    expect(initialOf(char)).toBe(initial);
  });
});

describe('switcher queries', () => {
  it.each([
    // [title, query, quality or null]
    ['주말 등산 모임', '주말', 0],
    ['주말 등산 모임', '등산', 1],
    ['주말 등산 모임', '산 모', 2],
    ['Weekend Hikers', 'hik', 1],
    ['Weekend Hikers', 'WEEK', 0],
    ['Weekend Hikers', 'kend', 2],
    ['주말 등산 모임', 'ㅈㅁ', 3],
    ['주말 등산 모임', 'ㄷㅅ', 4],
    ['주말 등산 모임', 'ㅁ ㅇ', 6],
    ['주말 등산 모임', 'ㅈㅁㄷㅅ', 6],
    ['주말 등산 모임', '주ㅁ', 3],
    ['주말 등산 모임', 'ㅁㅇ', 4],
    ['주말 등산 모임', 'ㄱㅁ', null],
    ['BTS 팬클럽', 'bts ㅍ', 3],
    ['BTS 팬클럽', 'ㅍㅋ', 4],
    ['BTS 팬클럽', 'bㅌ', null],
    ['사진 ㅋㅋ방', 'ㅋㅋ', 1],
    ['사진', '  사진  ', 0],
    ['사진', 'ㅅㅈㅂ', null],
    ['까치 모임', 'ㄱ', null],
    ['까치 모임', 'ㄲ', 3],
    ['주말 등산 모임', '', 2],
  ])('%s for %j: %s', (title, query, quality) => {
    expect(matchQuality(title, query)).toBe(quality);
  });

  it('ranks by quality, then the newest message, then the list order', () => {
    const rows = [
      group(1, '등산 동호회', '2026-01-01T00:00:00Z'),
      group(2, '주말 등산 모임', '2026-03-01T00:00:00Z'),
      group(3, '산악 등산', '2026-02-01T00:00:00Z'),
      group(4, '등산 일정', '2026-02-01T00:00:00Z'),
      group(5, '등산복 장터', null),
      group(6, '낚시', '2026-05-01T00:00:00Z'),
    ];
    expect(matchRooms(rows, '등산').map((m) => m.row.roomId)).toEqual([
      'group:4',
      'group:1',
      'group:5',
      'group:2',
      'group:3',
    ]);
    // An empty query lists every room, newest first.
    expect(matchRooms(rows, ' ').map((m) => m.row.roomId)).toEqual([
      'group:6',
      'group:2',
      'group:3',
      'group:4',
      'group:1',
      'group:5',
    ]);
  });

  it('finds a DM by the peer and the open chat by its title', () => {
    const rows: RoomSummary[] = [
      { kind: 'global', roomId: 'global', unreadCount: 0, lastMessage: null },
      { kind: 'dm', roomId: 'dm:1', peer: { nickname: '김민지', profileImage: null }, unreadCount: 0, lastMessage: null },
    ];
    expect(matchRooms(rows, 'ㅁㅈ').map((m) => m.title)).toEqual(['김민지']);
    expect(matchRooms(rows, '전체').map((m) => m.title)).toEqual(['전체 채팅']);
  });
});

describe('next unread room', () => {
  const rows = [group(1, 'a', null, 2), group(2, 'b'), group(3, 'c', null, 1), group(4, 'd')];
  it.each([
    [null, 'group:1'],
    ['group:1', 'group:3'],
    ['group:2', 'group:3'],
    ['group:3', 'group:1'],
    ['dm:gone', 'group:1'],
  ])('after %s comes %s', (current, next) => {
    expect(nextUnreadRoom(rows, current)?.roomId).toBe(next);
  });

  it('is null when only the open room is unread', () => {
    expect(nextUnreadRoom([group(1, 'a', null, 3), group(2, 'b')], 'group:1')).toBeNull();
    expect(nextUnreadRoom([], null)).toBeNull();
  });
});
