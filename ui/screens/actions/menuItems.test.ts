import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../services/wire';
import { messageMenuItems, messageMenuPlacement } from './menuItems';

const SYSTEM = '000000000000000000000000';
type Shape = Pick<ChatMessage, 'content' | 'reaction_count' | 'reacted' | 'sender_id'>;
const text: Shape = { sender_id: 'u-other', content: '안녕하세요', reaction_count: 2, reacted: false };

describe('message menu items', () => {
  it.each<[string, Shape, boolean, boolean, string[]]>([
    ["someone else's text, DMs on", text, false, true, ['답장', '복사', '하트', '1:1 대화', '신고']],
    ["someone else's text, DMs off", text, false, false, ['답장', '복사', '하트', '신고']],
    ['own text', { ...text, sender_id: 'me' }, true, true, ['답장', '복사', '하트', '신고', '삭제']],
    ['already hearted', { ...text, reacted: true }, false, false, ['답장', '복사', '하트 취소', '신고']],
    ['a picture without text', { ...text, content: '' }, false, true, ['답장', '하트', '1:1 대화', '신고']],
    ['own picture without text', { ...text, content: '', sender_id: 'me' }, true, true, ['답장', '하트', '신고', '삭제']],
    ['from the system sender', { ...text, sender_id: SYSTEM }, false, true, ['답장', '복사', '하트', '신고']],
    ['takes no reactions', { sender_id: 'u-other', content: 'x' }, false, true, ['답장', '복사', '1:1 대화', '신고']],
    ['count sent as text is no count', { ...text, reaction_count: '3' as unknown as number }, false, false, ['답장', '복사', '신고']],
    ['gone: no text, no reactions, own', { sender_id: 'me', content: '' }, true, true, ['답장', '신고', '삭제']],
  ])('%s', (_, message, isOwn, dm, labels) => {
    expect(messageMenuItems(message, isOwn, dm).map((item) => item.label)).toEqual(labels);
  });

  it('marks only delete as dangerous', () => {
    const items = messageMenuItems({ ...text, sender_id: 'me' }, true, true);
    expect(items.filter((item) => item.danger).map((item) => item.action)).toEqual(['delete']);
  });
});

describe('message menu placement in a 1000 x 700 window', () => {
  it.each([
    ['open space: at the pointer', 300, 200, 300, 200],
    ['far bottom-right corner: the whole box inside', 999, 699, 832, 468],
    ['right edge only', 900, 100, 832, 100],
    ['bottom edge only', 100, 600, 100, 468],
    ['exactly fitting: no extra margin', 832, 468, 832, 468],
    ['top-left beyond the margin', 2, -5, 8, 8],
  ])('%s', (_, x, y, left, top) => {
    expect(messageMenuPlacement(x, y, 1000, 700)).toEqual({ left, top });
  });

  it('keeps the 8-pixel margin when the window is smaller than the box', () => {
    expect(messageMenuPlacement(50, 50, 100, 100)).toEqual({ left: 8, top: 8 });
  });
});
