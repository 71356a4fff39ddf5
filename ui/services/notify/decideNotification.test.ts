import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../wire';
import { decideNotification, type NotifyContext } from './decideNotification';
import { notificationText, toNotifyCandidate, type NotifyCandidate } from './notifyCandidate';

const ME = 'me00000000000000000000aa';
const NOW = 1_700_000_000_000;

function message(over: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: 'm1',
    seq: 1,
    room_id: 'dm:abc',
    sender_id: 'peer0000000000000000000b',
    sender_nickname: '민지',
    sender_avatar_url: null,
    content: '안녕하세요',
    created_at: '2024-01-01T00:00:00Z',
    client_msg_id: 'c1',
    ...over,
  };
}

function context(over: Partial<NotifyContext> = {}): NotifyContext {
  return {
    now: NOW,
    windowFocused: false,
    snoozeUntil: null,
    globalToastEnabled: true,
    dmToastEnabled: true,
    soundEnabled: true,
    previewMode: 'full',
    keywords: [],
    selfUserId: ME,
    mutedRoomIds: new Set(),
    ...over,
  };
}

function decide(msg: Partial<ChatMessage>, ctx: Partial<NotifyContext> = {}, roomTitle?: string | null) {
  return decideNotification(toNotifyCandidate(message(msg), ME, roomTitle), context(ctx));
}

describe('toNotifyCandidate', () => {
  it.each([
    ['text wins over media', { content: '사진 봐', media: [{ path: 'a', type: 'video' }] }, '사진 봐'],
    ['images only', { content: '', media: [{ path: 'a' }, { path: 'b', type: 'image' }] }, '(사진)'],
    ['any video', { content: '', media: [{ path: 'a' }, { path: 'b', type: 'video' }] }, '(동영상)'],
    ['nothing at all', { content: '', media: [] }, ''],
  ])('text: %s', (_name, msg, text) => {
    expect(notificationText(message(msg))).toBe(text);
  });

  it('marks mentions of the member and replies to the member only', () => {
    const reply = { seq: 1, sender_id: ME, sender_nickname: '나', excerpt: 'x', has_media: false, media_kind: null };
    const c = toNotifyCandidate(
      message({ mentions: [{ userId: 'other', nickname: 'o' }, { userId: ME, nickname: '나' }], reply_to: reply }),
      ME,
    );
    expect([c.isMention, c.isReply]).toEqual([true, true]);
    const other = toNotifyCandidate(
      message({ mentions: [{ userId: 'other', nickname: 'o' }], reply_to: { ...reply, sender_id: 'other' } }),
      ME,
    );
    expect([other.isMention, other.isReply]).toEqual([false, false]);
  });
});

describe('decideNotification', () => {
  const mention = { mentions: [{ userId: ME, nickname: '나' }] };
  const systemSender = '000000000000000000000000';

  it.each<[string, Partial<ChatMessage>, Partial<NotifyContext>, string]>([
    ['own message, even when everything else says no', { sender_id: ME }, { windowFocused: true }, 'self'],
    ['system notice in the open chat', { room_id: 'global', sender_id: systemSender }, {}, 'system'],
    ['window focused', {}, { windowFocused: true }, 'focused'],
    ['snoozed until later', {}, { snoozeUntil: NOW + 1 }, 'snoozed'],
    ['snoozed until switched back on', {}, { snoozeUntil: Infinity }, 'snoozed'],
    ['DM muted on the service or locally', {}, { mutedRoomIds: new Set(['dm:abc']) }, 'room_muted'],
    ['DM toasts off', {}, { dmToastEnabled: false }, 'room_off'],
    ['DM toasts off and muted', {}, { dmToastEnabled: false, mutedRoomIds: new Set(['dm:abc']) }, 'room_off'],
    ['open chat toasts off', { room_id: 'global' }, { globalToastEnabled: false }, 'room_off'],
    ['group message not about the member', { room_id: 'group:7' }, {}, 'room_off'],
    ['muted group, mentioned', { room_id: 'group:7', ...mention }, { mutedRoomIds: new Set(['group:7']) }, 'room_muted'],
    ['keyword does not beat focus', { content: '발주 확인' }, { windowFocused: true, keywords: ['발주'] }, 'focused'],
  ])('no: %s', (_name, msg, ctx, reason) => {
    expect(decide(msg, ctx)).toEqual({ show: false, reason });
  });

  it.each<[string, Partial<ChatMessage>, Partial<NotifyContext>]>([
    ['snooze over', {}, { snoozeUntil: NOW }],
    ['system-sender message that answers someone', {
      room_id: 'global',
      sender_id: systemSender,
      reply_to: { seq: 1, sender_id: 'x', sender_nickname: 'x', excerpt: '', has_media: false, media_kind: null },
    }, {}],
    ['group mention, toggles off', { room_id: 'group:7', ...mention }, { globalToastEnabled: false, dmToastEnabled: false }],
    ['group reply to the member', {
      room_id: 'group:7',
      reply_to: { seq: 1, sender_id: ME, sender_nickname: '나', excerpt: '', has_media: false, media_kind: null },
    }, {}],
    ['muted DM with a keyword in another case', { content: '오늘 발주 OK' }, { keywords: ['  발주 '], mutedRoomIds: new Set(['dm:abc']) }],
    ['DM toasts off with a latin keyword', { content: 'Order NOW' }, { keywords: ['', 'now'], dmToastEnabled: false }],
    ['unmentioned group with a keyword', { room_id: 'group:7', content: '서현점 발주' }, { keywords: ['서현점'] }],
  ])('shows: %s', (_name, msg, ctx) => {
    expect(decide(msg, ctx)).toMatchObject({ show: true });
  });

  it('a muted DM without the keyword is room_muted, and blank keywords match nothing', () => {
    const muted = { mutedRoomIds: new Set(['dm:abc']), keywords: ['   ', '발주'] };
    expect(decide({ content: '안녕' }, muted)).toEqual({ show: false, reason: 'room_muted' });
  });

  it.each<[string, Partial<ChatMessage>, string | null | undefined, string]>([
    ['DM: the sender', { room_id: 'dm:abc' }, '무시됨', '민지'],
    ['group with a name', { room_id: 'group:7', ...mention }, '서현점 운영', '서현점 운영'],
    ['group with a blank name', { room_id: 'group:7', ...mention }, '  ', '그룹 채팅'],
    ['group without a name', { room_id: 'group:7', ...mention }, undefined, '그룹 채팅'],
    ['open chat', { room_id: 'global' }, undefined, '루모라 — 민지'],
  ])('title: %s', (_name, msg, roomTitle, title) => {
    expect(decide(msg, {}, roomTitle)).toMatchObject({ show: true, title, groupKey: msg.room_id });
  });

  it('preview modes shape title and body; sound follows the setting', () => {
    const long = '가'.repeat(79) + 'AB' + '나'.repeat(19);
    expect(decide({ content: long }, { soundEnabled: false })).toEqual({
      show: true,
      title: '민지',
      body: '가'.repeat(79) + 'A',
      sound: false,
      groupKey: 'dm:abc',
    });
    expect(decide({}, { previewMode: 'nameOnly' })).toMatchObject({ title: '민지', body: '새 메시지', sound: true });
    for (const room_id of ['dm:abc', 'group:7', 'global']) {
      expect(decide({ room_id, ...mention }, { previewMode: 'none' }, '방')).toMatchObject({
        title: '루모라 채팅',
        body: '새 메시지가 도착했어요',
      });
    }
  });

  it('a media-only message previews its kind', () => {
    const c: NotifyCandidate = toNotifyCandidate(message({ content: '', media: [{ path: 'v', type: 'video' }] }), ME);
    expect(decideNotification(c, context())).toMatchObject({ body: '(동영상)' });
  });
});
