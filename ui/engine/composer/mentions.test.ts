import { describe, expect, it } from 'vitest';
import { addChosenMention, findMentionContext, insertMention, mentionsToSend } from './mentions';
import { newClientMsgId } from './newClientMsgId';

const member = (n: number, nickname = `회원${n}`) => ({ userId: `u${n}`, nickname });

describe('findMentionContext', () => {
  it.each<[string, string, number | undefined, { at: number; query: string } | null]>([
    ['at the start', '@가나', undefined, { at: 0, query: '가나' }],
    ['after a space', 'hi @ab', undefined, { at: 3, query: 'ab' }],
    ['after a line break', 'hi\n@ab', undefined, { at: 3, query: 'ab' }],
    ['an "@" alone', '@', undefined, { at: 0, query: '' }],
    ['a letter right before the "@"', 'mail@ab', undefined, null],
    ['a space after the query', '@ab cd', undefined, null],
    ['caret inside the query', '@abcd', 3, { at: 0, query: 'ab' }],
    ['caret before the "@"', 'x @ab', 1, null],
    ['the last "@" counts', '@ab @c', undefined, { at: 4, query: 'c' }],
    ['no "@"', 'hello', undefined, null],
  ])('%s', (_name, text, caret, expected) => {
    expect(findMentionContext(text, caret ?? text.length)).toEqual(expected);
  });
});

describe('insertMention', () => {
  it('replaces the "@" up to the caret, keeps what follows and puts the caret after one space', () => {
    expect(insertMention('hi @ga tail', 3, 6, '가나')).toEqual({ text: 'hi @가나  tail', caret: 7 });
  });
});

describe('mentionsToSend', () => {
  const a = member(1, '가나');
  const b = member(2, '가나다');
  it('keeps picked members whose mention is in the text, in picking order, once each', () => {
    expect(mentionsToSend('@가나다 and @가나 hi', [b, a, b])).toEqual([b, a]);
  });

  it('drops members whose mention was edited away or no longer stands as a mention', () => {
    expect(mentionsToSend('@가나다', [a, b])).toEqual([b]);
    expect(mentionsToSend('x@가나 and @가', [a])).toEqual([]);
  });
});

describe('addChosenMention', () => {
  it('adds a member once, and a sixth distinct pick not at all', () => {
    const five = [1, 2, 3, 4, 5].map((n) => member(n));
    const text = five.map((m) => `@${m.nickname}`).join(' ') + ' @회원6 ';
    expect(addChosenMention(five.slice(0, 1), member(1), '@회원1 ')).toEqual([member(1)]);
    expect(addChosenMention(five, member(6), text)).toEqual(five);
  });

  it('lets picks deleted from the text give way when five are held', () => {
    const five = [1, 2, 3, 4, 5].map((n) => member(n));
    expect(addChosenMention(five, member(6), '@회원2 @회원6 ')).toEqual([member(2), member(6)]);
  });
});

describe('newClientMsgId', () => {
  it('uses the platform UUID when there is one', () => {
    expect(newClientMsgId({ randomUUID: () => 'uuid-1' })).toBe('uuid-1');
    expect(newClientMsgId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('falls back to the time and eight hex digits', () => {
    expect(newClientMsgId({}, () => 0.5, () => 255)).toBe('c-ff-80000000');
    expect(newClientMsgId({}, () => 0, () => 4096)).toBe('c-1000-00000000');
    expect(newClientMsgId({}, () => 0.9999999999999999, () => 1)).toBe('c-1-ffffffff');
  });
});
