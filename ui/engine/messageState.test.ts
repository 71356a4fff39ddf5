import { describe, expect, it } from 'vitest';
import { LIVE_WINDOW_CAP, mergeMessageWindow, removeMessageBySeq } from './messageWindow';
import { applyReaction, reactionErrorText, toggleReactionLocally } from './reactions';
import { replySummary } from './replySummary';
import { message } from './testMessages';

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message(from + i));

describe('mergeMessageWindow', () => {
  it('drops the oldest when a full live window gets a newer message', () => {
    const merged = mergeMessageWindow(range(1, 400), [message(401)], LIVE_WINDOW_CAP);
    expect(merged).toHaveLength(400);
    expect(merged[0]!.seq).toBe(2);
    expect(merged[399]!.seq).toBe(401);
  });

  it('keeps one copy of a message, the incoming one, and sorts by seq', () => {
    const sent = message(5, { content: 'sent copy' });
    const echo = message(5, { content: 'echo' });
    const merged = mergeMessageWindow([message(7), sent, message(3)], [echo, echo], 400);
    expect(merged.map((m) => m.seq)).toEqual([3, 5, 7]);
    expect(merged[1]).toBe(echo);
  });

  it.each([
    ['newer ones appended', [1, 2, 3], [4, 5], [1, 2, 3, 4, 5]],
    ['an echo of the newest', [1, 2, 3], [3], [1, 2, 3]],
    ['newer ones out of order', [1, 2], [5, 3], [1, 2, 3, 5]],
    ['one newer, one older', [2, 4], [5, 3], [2, 3, 4, 5]],
    ['a repeated newer one', [1], [2, 2], [1, 2]],
  ])('merges %s by seq', (_name, held, incoming, seqs) => {
    const merged = mergeMessageWindow(
      held.map((seq) => message(seq)),
      incoming.map((seq) => message(seq)),
    );
    expect(merged.map((m) => m.seq)).toEqual(seqs);
  });

  it('does not cap when the cap is lifted', () => {
    expect(mergeMessageWindow(range(1, 400), range(401, 450))).toHaveLength(450);
  });
});

describe('removeMessageBySeq', () => {
  it('removes the message, or hands back the same list', () => {
    const list = range(1, 3);
    expect(removeMessageBySeq(list, 2).map((m) => m.seq)).toEqual([1, 3]);
    expect(removeMessageBySeq(list, 9)).toBe(list);
  });
});

describe('reactions', () => {
  it.each([
    [{ reaction_count: 0, reacted: true }, { reaction_count: 0, reacted: false }],
    [{ reaction_count: 2, reacted: true }, { reaction_count: 1, reacted: false }],
    [{ reaction_count: 2, reacted: false }, { reaction_count: 3, reacted: true }],
    [{}, { reaction_count: 1, reacted: true }],
  ])('toggles %j to %j', (state, expected) => {
    expect(toggleReactionLocally(state)).toEqual(expected);
  });

  it('applies a count, and reacted only when given', () => {
    const list = [message(1, { reaction_count: 1, reacted: true }), message(2)];
    const counted = applyReaction(list, 'm1', 4);
    expect(counted[0]).toMatchObject({ reaction_count: 4, reacted: true });
    expect(counted[1]).toBe(list[1]);
    expect(list[0]!.reaction_count).toBe(1);
    expect(applyReaction(list, 'm1', 0, false)[0]).toMatchObject({ reaction_count: 0, reacted: false });
    expect(applyReaction(list, 'nope', 3)).toBe(list);
  });

  it.each([
    ['message_not_available', '삭제된 메시지예요.'],
    ['message_not_found', '삭제된 메시지예요.'],
    ['not_room_member', '참여 중인 채팅방에서만 가능해요.'],
    ['rate_limited', '좋아요가 너무 빨라요. 잠시 후 다시 시도해주세요.'],
    [undefined, '잠시 후 다시 시도해주세요.'],
    ['chat_rate_limited', '잠시 후 다시 시도해주세요.'],
  ])('error %s reads %s', (code, text) => {
    expect(reactionErrorText(code)).toBe(text);
  });
});

describe('replySummary', () => {
  it('cuts the excerpt at 80 code units and names the first media kind', () => {
    const long = '가'.repeat(100);
    expect(
      replySummary(message(9, { content: long, media: [{ type: 'video', path: 'v' }, { path: 'i' }] })),
    ).toEqual({
      seq: 9,
      sender_id: 'u1',
      sender_nickname: '하나',
      excerpt: '가'.repeat(80),
      has_media: true,
      media_kind: 'video',
    });
    expect(replySummary(message(1, { content: '', media: [{ path: 'i' }] }))).toMatchObject({
      excerpt: '',
      has_media: true,
      media_kind: 'image',
    });
    expect(replySummary(message(1, { media: [] }))).toMatchObject({ has_media: false, media_kind: null });
  });
});
