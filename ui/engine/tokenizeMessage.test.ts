import { describe, expect, it } from 'vitest';
import { tokenizeMessage, type MessageToken } from './tokenizeMessage';

const text = (t: string): MessageToken => ({ kind: 'text', text: t });
const url = (t: string, u = t): MessageToken => ({ kind: 'url', text: t, url: u });
const mention = (nickname: string): MessageToken => ({ kind: 'mention', text: `@${nickname}`, nickname });
const tag = (t: string): MessageToken => ({ kind: 'tag', text: t, tag: t.slice(1).toLowerCase() });

describe('tokenizeMessage links', () => {
  it.each<[string, string, MessageToken[]]>([
    ['plain', 'see https://a.kr/x now', [text('see '), url('https://a.kr/x'), text(' now')]],
    ['trailing ")" and "." without "("', '(https://a.kr/x).', [text('('), url('https://a.kr/x'), text(').')]],
    [
      'balanced pair kept, extra ")" left',
      'https://a.kr/wiki/Foo_(bar))',
      [url('https://a.kr/wiki/Foo_(bar)'), text(')')],
    ],
    ['wide punctuation stripped', 'https://a.kr/x。！', [url('https://a.kr/x'), text('。！')]],
    ['stops at quote and angle brackets', '<https://a.kr/x>"', [text('<'), url('https://a.kr/x'), text('>"')]],
    ['www. after space', 'go www.a.kr', [text('go '), url('www.a.kr', 'https://www.a.kr')]],
    ['www. after "("', '(www.a.kr)', [text('('), url('www.a.kr', 'https://www.a.kr'), text(')')]],
    ['www. after a letter', 'xwww.a.kr', [text('xwww.a.kr')]],
    ['www. after a digit', '1www.a.kr', [text('1www.a.kr')]],
    ['www. after "@"', 'me@www.a.kr', [text('me@www.a.kr')]],
    ['https:// followed by "."', 'https://.', [text('https://.')]],
    ['https:// followed by "/"', 'https:///a', [text('https:///a')]],
    ['www. followed by "?"', 'www.?x', [text('www.?x')]],
    ['www. followed only by punctuation', 'www.!!', [text('www.!!')]],
    ['two links', 'http://a.kr,http://b.kr', [url('http://a.kr,http://b.kr')]],
    ['line break ends a link', 'http://a.kr\nnext', [url('http://a.kr'), text('\nnext')]],
  ])('%s', (_name, input, expected) => {
    expect(tokenizeMessage(input, [])).toEqual(expected);
  });

  it('gives an empty list for empty text', () => {
    expect(tokenizeMessage('', [{ nickname: '가나' }])).toEqual([]);
  });
});

describe('tokenizeMessage mentions', () => {
  const members = [{ nickname: '가나' }, { nickname: '가나다' }, { nickname: '' }, { nickname: '가나' }];

  it.each<[string, string, MessageToken[]]>([
    ['longer nickname wins, suffix stays text', '@가나다님', [mention('가나다'), text('님')]],
    ['shorter nickname with a suffix', '@가나님 안녕', [mention('가나'), text('님 안녕')]],
    ['after whitespace', '안녕\t@가나', [text('안녕\t'), mention('가나')]],
    ['letter right before "@"', 'a@가나다님', [text('a@가나다님')]],
    ['unknown nickname', '@라마 hi', [text('@라마 hi')]],
    ['case-sensitive', '@가나 @GANA', [mention('가나'), text(' @GANA')]],
  ])('%s', (_name, input, expected) => {
    expect(tokenizeMessage(input, [...members, { nickname: 'gana' }])).toEqual(expected);
  });

  it('matches nicknames holding pattern characters literally', () => {
    expect(tokenizeMessage('@a.b+ @axb', [{ nickname: 'a.b+' }])).toEqual([mention('a.b+'), text(' @axb')]);
  });

  it('knows no mentions without members', () => {
    expect(tokenizeMessage('@가나', [])).toEqual([text('@가나')]);
  });
});

describe('tokenizeMessage hashtags and overlaps', () => {
  it('cuts a hashtag at 30 characters and lower-cases the tag', () => {
    const letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi'; // 35
    expect(tokenizeMessage(`#${letters}`)).toEqual([
      { kind: 'tag', text: `#${letters.slice(0, 30)}`, tag: letters.slice(0, 30).toLowerCase() },
      text(letters.slice(30)),
    ]);
  });

  it('keeps Hangul, digits and "_" in a tag', () => {
    expect(tokenizeMessage('오늘 #발주_2차!')).toEqual([text('오늘 '), tag('#발주_2차'), text('!')]);
  });

  it('lets "#" before "www." swallow the link', () => {
    expect(tokenizeMessage('#www.a.kr')).toEqual([tag('#www'), text('.a.kr')]);
  });

  it('keeps a link whose path holds a "#"', () => {
    expect(tokenizeMessage('https://a.kr/#top')).toEqual([url('https://a.kr/#top')]);
  });

  it('lets an earlier mention hide a link it overlaps', () => {
    expect(tokenizeMessage('@x www.a.kr', [{ nickname: 'x www' }])).toEqual([mention('x www'), text('.a.kr')]);
  });

  it('covers the whole text in order', () => {
    const input = '@가나 봐줘 https://a.kr/p?q=1 #공지 끝';
    const tokens = tokenizeMessage(input, [{ nickname: '가나' }]);
    expect(tokens.map((t) => t.text).join('')).toBe(input);
    expect(tokens.map((t) => t.kind)).toEqual(['mention', 'text', 'url', 'text', 'tag', 'text']);
  });
});
