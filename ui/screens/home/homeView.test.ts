import { describe, expect, it } from 'vitest';
import type { RoomSummary } from '../../services/wire';
import {
  homeReducer,
  INITIAL_HOME_STATE,
  NOT_MEMBER_NOTICE,
  roomInstanceKey,
  roomTitle,
  type HomeAction,
  type HomeState,
  type HomeView,
  type RoomView,
} from './homeView';

const run = (actions: HomeAction[], from: HomeState = INITIAL_HOME_STATE): HomeState =>
  actions.reduce(homeReducer, from);

const row = (fields: Partial<RoomSummary> & Pick<RoomSummary, 'roomId'>): RoomSummary => ({
  lastMessage: null,
  unreadCount: 0,
  ...fields,
});

const at = (view: HomeView, extra: Partial<HomeState> = {}): HomeState => ({
  ...INITIAL_HOME_STATE,
  view,
  ...extra,
});

describe('HomeView transitions', () => {
  it.each<[string, RoomSummary, HomeView]>([
    ['global row', row({ kind: 'global', roomId: 'global' }), { kind: 'global' }],
    ['group row', row({ kind: 'group', roomId: 'group:7', name: '발주팀' }), { kind: 'group', roomId: 'group:7', name: '발주팀' }],
    [
      'dm row',
      row({ kind: 'dm', roomId: 'dm:3', peer: { nickname: '민지', profileImage: null } }),
      { kind: 'dm', roomId: 'dm:3', peerNickname: '민지' },
    ],
    [
      'dm row without kind and with an empty nickname',
      row({ roomId: 'dm:4', peer: { nickname: '', profileImage: null } }),
      { kind: 'dm', roomId: 'dm:4', peerNickname: '회원' },
    ],
    ['dm row without a peer', row({ kind: 'dm', roomId: 'dm:5' }), { kind: 'dm', roomId: 'dm:5', peerNickname: '회원' }],
  ])('list: %s opens its room without jump fields', (_name, r, expected) => {
    expect(run([{ type: 'openRow', row: r }]).view).toEqual(expected);
  });

  it('search remembers the current view without jump fields and back restores it', () => {
    const room: HomeView = { kind: 'group', roomId: 'group:1', name: 'g', jumpSeq: 40, jumpNonce: 2 };
    const searching = run([{ type: 'openSearch' }], at(room));
    expect(searching.view).toEqual({ kind: 'search' });
    expect(searching.returnView).toEqual({ kind: 'group', roomId: 'group:1', name: 'g' });
    expect(run([{ type: 'searchBack' }], searching).view).toEqual({ kind: 'group', roomId: 'group:1', name: 'g' });
    // Already searching: nothing changes (the return view is kept).
    expect(homeReducer(searching, { type: 'openSearch' })).toBe(searching);
    expect(run([{ type: 'openSearch' }, { type: 'searchBack' }]).view).toEqual({ kind: 'list' });
  });

  it.each<[string, Parameters<typeof homeReducer>[1], HomeView]>([
    ['global room', { type: 'openTarget', target: { roomId: 'global' } }, { kind: 'global' }],
    [
      'group with a name',
      { type: 'openTarget', target: { roomId: 'group:2', roomName: '공지' } },
      { kind: 'group', roomId: 'group:2', name: '공지' },
    ],
    [
      'group without a name',
      { type: 'openTarget', target: { roomId: 'group:2' } },
      { kind: 'group', roomId: 'group:2', name: '그룹 채팅' },
    ],
    [
      'dm with a nickname',
      { type: 'openTarget', target: { roomId: 'dm:9', peerNickname: '하늘' } },
      { kind: 'dm', roomId: 'dm:9', peerNickname: '하늘' },
    ],
    ['dm without a nickname', { type: 'openTarget', target: { roomId: 'dm:9' } }, { kind: 'dm', roomId: 'dm:9' }],
    [
      'message in the open chat',
      { type: 'openTarget', target: { roomId: 'global', jumpSeq: 120 } },
      { kind: 'global', jumpSeq: 120, jumpNonce: 1 },
    ],
  ])('search result: %s', (_name, action, expected) => {
    expect(run([{ type: 'openSearch' }, action]).view).toEqual(expected);
  });

  it('opening the same message twice gives two nonces and two instance keys', () => {
    const target = { roomId: 'dm:1', peerNickname: 'a', jumpSeq: 55 };
    const first = run([{ type: 'openSearch' }, { type: 'openTarget', target }]);
    const second = run([{ type: 'back' }, { type: 'openSearch' }, { type: 'openTarget', target }], first);
    expect((first.view as RoomView).jumpNonce).toBe(1);
    expect((second.view as RoomView).jumpNonce).toBe(2);
    expect(roomInstanceKey(first.view)).toBe('dm:1#1');
    expect(roomInstanceKey(second.view)).toBe('dm:1#2');
    // A room result carries no jump and leaves the counter alone.
    const plain = run([{ type: 'openSearch' }, { type: 'openTarget', target: { roomId: 'dm:1' } }], second);
    expect(plain.jumpCounter).toBe(2);
    expect(roomInstanceKey(plain.view)).toBe('dm:1');
  });

  it('new-DM sheet: opening leaves the view, a DM opened closes it and shows the room', () => {
    const open = run([{ type: 'openNewDm' }]);
    expect(open).toMatchObject({ newDmOpen: true, view: { kind: 'list' } });
    const opened = homeReducer(open, { type: 'dmOpened', selection: { roomId: 'dm:8', peerNickname: '도윤' } });
    expect(opened).toMatchObject({ newDmOpen: false, view: { kind: 'dm', roomId: 'dm:8', peerNickname: '도윤' } });
    expect(run([{ type: 'openNewDm' }, { type: 'closeNewDm' }]).newDmOpen).toBe(false);
  });

  it('room: back goes to the list; a failed DM start keeps the view and sets the notice', () => {
    const room = at({ kind: 'global' });
    expect(homeReducer(room, { type: 'back' }).view).toEqual({ kind: 'list' });
    const failed = homeReducer(room, { type: 'startDmFailed', message: '회원을 찾을 수 없어요.' });
    expect(failed.view).toEqual({ kind: 'global' });
    expect(failed.notice).toBe('회원을 찾을 수 없어요.');
  });

  it('room: not a member shows the notice and returns to the list', () => {
    const next = homeReducer(at({ kind: 'group', roomId: 'group:1', name: 'x' }), { type: 'notMember' });
    expect(next).toMatchObject({ view: { kind: 'list' }, notice: NOT_MEMBER_NOTICE });
    expect(NOT_MEMBER_NOTICE).toBe('이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.');
  });

  it('a new notice replaces the old one; tapping clears it', () => {
    const state = run([
      { type: 'notice', text: 'a' },
      { type: 'notice', text: 'b' },
    ]);
    expect(state.notice).toBe('b');
    expect(homeReducer(state, { type: 'notice', text: null }).notice).toBeNull();
  });

  it('DMs disabled is sticky', () => {
    const off = run([
      { type: 'dmAvailability', dmEnabled: true },
      { type: 'dmAvailability', dmEnabled: false },
      { type: 'dmAvailability', dmEnabled: true },
    ]);
    expect(off.dmsDisabled).toBe(true);
  });

  it('readSettled applies only to the visit that reported and resets when the instance changes', () => {
    const opened = homeReducer(INITIAL_HOME_STATE, { type: 'openRow', row: row({ kind: 'global', roomId: 'global' }) });
    const visit = opened.roomVisit;
    expect(homeReducer(opened, { type: 'readSettled', roomVisit: visit - 1 }).readSettled).toBe(false);
    const settled = homeReducer(opened, { type: 'readSettled', roomVisit: visit });
    expect(settled.readSettled).toBe(true);
    // Still the same room: notices and the popover do not reset it.
    expect(homeReducer(settled, { type: 'notice', text: 'x' }).readSettled).toBe(true);
    // Left and opened again: a late report of the first visit settles nothing.
    const again = run([{ type: 'back' }, { type: 'openRow', row: row({ kind: 'global', roomId: 'global' }) }], settled);
    expect(again.readSettled).toBe(false);
    expect(homeReducer(again, { type: 'readSettled', roomVisit: visit }).readSettled).toBe(false);
    const jumped = homeReducer(settled, { type: 'openTarget', target: { roomId: 'global', jumpSeq: 3 } });
    expect(jumped.readSettled).toBe(false);
    expect(homeReducer(INITIAL_HOME_STATE, { type: 'readSettled', roomVisit: 0 }).readSettled).toBe(false);
  });
});

describe('room titles', () => {
  it.each<[RoomView, string]>([
    [{ kind: 'dm', roomId: 'dm:1', peerNickname: '' }, '회원'],
    [{ kind: 'dm', roomId: 'dm:1' }, '회원'],
    [{ kind: 'dm', roomId: 'dm:1', peerNickname: '별' }, '별'],
    [{ kind: 'group', roomId: 'group:1' }, '그룹 채팅'],
    [{ kind: 'group', roomId: 'group:1', name: '' }, '그룹 채팅'],
    [{ kind: 'group', roomId: 'group:1', name: '운영' }, '운영'],
    [{ kind: 'global', jumpSeq: 1, jumpNonce: 1 }, '전체 채팅'],
  ])('%j → %s', (view, title) => {
    expect(roomTitle(view)).toBe(title);
  });
});
