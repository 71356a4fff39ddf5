import { describe, expect, it } from 'vitest';
import { realtimeTopic, roomIdParam, roomKindOf } from './roomKey';
import { isSystemMessage, SYSTEM_SENDER_ID } from './systemMessage';
import {
  fallbackRoomList,
  loadFallbackRoomList,
  orderRoomRows,
  pinnedFirst,
  roomDisplayTitle,
  roomRowLabel,
  roomTitleForKey,
  unreadBadgeText,
} from './roomRows';
import { lastAt, message, room } from './testMessages';
import { ApiError } from '../services/ApiError';
import type { RoomSummary } from '../services/wire';

describe('room keys', () => {
  it.each([
    ['global', 'global', undefined, 'chat:global'],
    ['', 'global', undefined, 'chat:global'],
    ['group', 'global', undefined, 'chat:global'],
    ['dmx:1', 'global', undefined, 'chat:global'],
    ['group:7', 'group', 'group:7', 'chat:group:7'],
    ['dm:ab', 'dm', 'dm:ab', 'chat:dm:ab'],
    ['dm:group:1', 'dm', 'dm:group:1', 'chat:dm:group:1'],
  ])('%j is %s, room_id %j, topic %s', (key, kind, param, topic) => {
    expect(roomKindOf(key)).toBe(kind);
    expect(roomIdParam(key)).toBe(param);
    expect(realtimeTopic(key)).toBe(topic);
  });
});

describe('isSystemMessage', () => {
  it.each([
    [SYSTEM_SENDER_ID, null, true],
    [SYSTEM_SENDER_ID, undefined, true],
    [SYSTEM_SENDER_ID, { seq: 1, sender_id: 'u', sender_nickname: 'n', excerpt: '', has_media: false, media_kind: null }, false],
    ['00000000000000000000000', null, false],
    ['u1', null, false],
  ] as const)('sender %s with reply %j gives %s', (sender_id, reply_to, expected) => {
    expect(isSystemMessage(message(1, { sender_id, reply_to }))).toBe(expected);
  });
});

describe('titles', () => {
  it.each<[RoomSummary, string]>([
    [room('global', { kind: 'global', name: 'x' }), '전체 채팅'],
    [room('group:1', { kind: 'group', name: '발주팀' }), '발주팀'],
    [room('group:1', { kind: 'group', name: '' }), '그룹 채팅'],
    [room('group:1', { kind: 'group' }), '그룹 채팅'],
    [room('dm:1', { kind: 'dm', peer: { nickname: '둘', profileImage: null } }), '둘'],
    [room('dm:1', { peer: { nickname: '', profileImage: null } }), '회원'],
    [room('dm:1', {}), '회원'],
  ])('%j → %s', (row, title) => {
    expect(roomDisplayTitle(row)).toBe(title);
  });

  it('titles a key from the rows, or from its prefix when no row is known', () => {
    const peer = { nickname: '둘', profileImage: null };
    const rows = [room('dm:1', { kind: 'dm', peer }), room('global', { kind: 'global' })];
    expect(roomTitleForKey('dm:1', rows)).toEqual({ title: '둘', kind: 'dm', peer });
    expect(roomTitleForKey('global', [])).toEqual({ title: '전체 채팅', kind: 'global' });
    expect(roomTitleForKey('group:9', rows)).toEqual({ title: '그룹 채팅', kind: 'group' });
    expect(roomTitleForKey('dm:2', rows)).toEqual({ title: '1:1 채팅', kind: 'dm' });
    expect(roomTitleForKey('whatever', rows)).toEqual({ title: '1:1 채팅', kind: 'dm' });
  });
});

describe('unread badge and row label', () => {
  it.each<[Partial<RoomSummary>, string | null]>([
    [{ kind: 'group', unreadCapped: true, unreadCount: 3 }, '99+'],
    [{ kind: 'global', unreadCapped: true, unreadCount: 0 }, '99+'],
    [{ kind: 'dm', unreadCapped: true, unreadCount: 3 }, '3'],
    [{ kind: 'group', unreadCount: 0 }, null],
    [{ kind: 'group', unreadCount: -2 }, null],
    [{ kind: 'group', unreadCount: undefined as unknown as number }, null],
    [{ kind: 'dm', unreadCount: 98 }, '98'],
    [{ kind: 'dm', unreadCount: 99 }, '99+'],
    [{ kind: 'dm', unreadCount: 1 }, '1'],
  ])('%j → %j', (fields, badge) => {
    expect(unreadBadgeText(room('x', fields))).toBe(badge);
  });

  it('joins title, badge and time', () => {
    const peer = { nickname: '둘', profileImage: null };
    expect(roomRowLabel(room('global', { kind: 'global', unreadCount: 3 }), '오후 1:05')).toBe(
      '전체 채팅, 안 읽음 3건, 마지막 메시지 오후 1:05',
    );
    expect(roomRowLabel(room('dm:1', { kind: 'dm', peer, unreadCount: 120 }), '')).toBe(
      '둘님과의 1:1 채팅, 안 읽음 99+건',
    );
    expect(roomRowLabel(room('group:1', { kind: 'group', name: '팀' }), '어제')).toBe('팀, 마지막 메시지 어제');
  });
});

describe('orderRoomRows and pinnedFirst', () => {
  const ids = (rows: RoomSummary[]) => rows.map((r) => r.roomId);

  it('slots group rows before the first older server row; ties go to the server row', () => {
    const items = [
      room('global', { lastMessage: lastAt('2024-03-05T10:00:00Z') }),
      room('dm:a', { lastMessage: lastAt('2024-03-05T08:00:00Z') }),
      room('dm:b', { lastMessage: null }),
    ];
    const groups = [
      room('group:old', { lastMessage: lastAt('2024-03-05T07:00:00Z') }),
      room('group:tie', { lastMessage: lastAt('2024-03-05T08:00:00Z') }),
      room('group:new', { lastMessage: lastAt('2024-03-05T11:00:00Z') }),
      room('group:none'),
      room('group:bad', { lastMessage: lastAt('not a time') }),
    ];
    expect(ids(orderRoomRows(items, groups))).toEqual([
      'group:new',
      'global',
      'dm:a',
      'group:tie',
      'group:old',
      'dm:b',
      'group:none',
      'group:bad',
    ]);
  });

  it('puts group rows without messages after every server row, in server order', () => {
    const items = [room('global'), room('dm:a', { lastMessage: lastAt('2024-01-01T00:00:00Z') })];
    expect(ids(orderRoomRows(items, [room('group:2'), room('group:1')]))).toEqual([
      'global',
      'dm:a',
      'group:2',
      'group:1',
    ]);
  });

  it('keeps the current order inside the pinned and unpinned parts', () => {
    const rows = [room('global'), room('dm:a'), room('dm:b'), room('dm:c')];
    expect(ids(pinnedFirst(rows, ['dm:c', 'dm:a', 'dm:gone']))).toEqual(['dm:a', 'dm:c', 'global', 'dm:b']);
  });
});

describe('fallbackRoomList', () => {
  const dmRooms = {
    items: [
      room('dm:a', { peer: { nickname: '둘', profileImage: null }, unreadCount: 2, lastMessage: lastAt('2024-01-01T00:00:00Z', 5) }),
      room('dm:b', { peer: { nickname: '셋', profileImage: 'p.png' } }),
    ],
  };

  it('starts with the open chat and copies DM rows without the sender nickname', () => {
    const { rows, dmEnabled } = fallbackRoomList(dmRooms, { unread_count: 4, unread_capped: true });
    expect(dmEnabled).toBe(true);
    expect(rows).toEqual([
      { kind: 'global', roomId: 'global', lastMessage: null, unreadCount: 4, unreadCapped: true },
      {
        kind: 'dm',
        roomId: 'dm:a',
        peer: { nickname: '둘', profileImage: null },
        unreadCount: 2,
        lastMessage: { seq: 5, created_at: '2024-01-01T00:00:00Z', excerpt: 'hi', sender_nickname: null },
      },
      { kind: 'dm', roomId: 'dm:b', peer: { nickname: '셋', profileImage: 'p.png' }, unreadCount: 0, lastMessage: null },
    ]);
    expect(dmRooms.items[0]!.lastMessage!.sender_nickname).toBe('하나');
  });

  it('treats missing totals as zero and a capped flag other than true as false', () => {
    const [global] = fallbackRoomList({ items: [] }, { unread_capped: 'yes' as unknown as boolean }).rows;
    expect(global).toMatchObject({ unreadCount: 0, unreadCapped: false });
  });

  it('drops DM rows when DMs are switched off, fails on any other DM failure', async () => {
    const unread = async () => ({ unread_count: 1 });
    const off = await loadFallbackRoomList(async () => {
      throw new ApiError('feature_disabled', { status: 503, code: 'feature_disabled' });
    }, unread);
    expect(off).toEqual({ dmEnabled: false, rows: [expect.objectContaining({ roomId: 'global', unreadCount: 1 })] });

    await expect(
      loadFallbackRoomList(async () => {
        throw new ApiError('x', { status: 503, code: 'maintenance' });
      }, unread),
    ).rejects.toThrow('x');
    await expect(
      loadFallbackRoomList(async () => {
        throw new ApiError('y', { status: 500, code: 'feature_disabled' });
      }, unread),
    ).rejects.toThrow('y');
  });
});
