import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import { MessageRow, type MessageRowProps } from './MessageRow';
import { SYSTEM_SENDER_ID } from './systemMessage';
import { message } from './testMessages';
import { useTimeZone } from './testTimeZone';
import type { ChatMessage } from '../services/wire';

useTimeZone('Asia/Seoul', 9);
afterEach(cleanup);

const T0 = '2024-03-05T12:00:00+09:00';
const at = (iso: string, seconds: number) => new Date(Date.parse(iso) + seconds * 1000).toISOString();

function props(overrides: Partial<MessageRowProps> = {}): MessageRowProps {
  return {
    message: message(2, { created_at: at(T0, 30) }),
    previous: message(1, { created_at: T0 }),
    own: false,
    readCount: undefined,
    readMode: 'count',
    isDmRoom: false,
    getUrl: () => null,
    getThumbUrl: () => null,
    mediaVersion: 0,
    anchor: false,
    flash: false,
    hit: false,
    dimHit: false,
    ...overrides,
  };
}

const row = (overrides: Partial<MessageRowProps> = {}) => {
  const view = render(<MessageRow {...props(overrides)} />);
  return { ...view, root: view.container.firstElementChild as HTMLElement };
};

describe('MessageRow separators and grouping', () => {
  it.each([
    ['59 s apart', 59, true],
    ['60 s apart', 60, false],
    ['an earlier time', -5, true],
  ])('groups messages of one sender %s: %s', (_name, seconds, grouped) => {
    const { root } = row({ message: message(2, { created_at: at(T0, seconds) }) });
    expect(root.classList.contains('message-row--grouped')).toBe(grouped);
    expect(root.querySelector('.message-header') === null).toBe(grouped);
    expect(root.querySelector('.message-date')).toBeNull();
  });

  it('never groups across midnight, and puts a separator between', () => {
    const { root } = row({
      previous: message(1, { created_at: '2024-03-05T23:59:40+09:00' }),
      message: message(2, { created_at: '2024-03-06T00:00:10+09:00' }),
    });
    expect(root.classList.contains('message-row--grouped')).toBe(false);
    expect(root.querySelector('.message-date')!.textContent).toBe('2024년 3월 6일');
  });

  it('does not group different senders and shows a separator first in the list', () => {
    const other = row({ message: message(2, { created_at: at(T0, 1), sender_id: 'u2' }) });
    expect(other.root.classList.contains('message-row--grouped')).toBe(false);
    cleanup();
    const first = row({ previous: null });
    expect(first.root.querySelector('.message-date')!.textContent).toBe('2024년 3월 5일');
  });

  it('puts the unread divider before the date separator, both named, and names the row after them', () => {
    const { root } = row({ previous: null, anchor: true });
    const marks = [...root.querySelectorAll('[role="separator"]')].map((e) => [e.textContent, e.getAttribute('aria-label')]);
    expect(marks).toEqual([
      ['여기까지 읽었어요', '여기까지 읽었어요'],
      ['2024년 3월 5일', '2024년 3월 5일'],
    ]);
    expect(root.getAttribute('aria-label')).toBe('여기까지 읽었어요, 2024년 3월 5일, 하나, message 2, 오후 12:00');
  });
});

describe('MessageRow system messages', () => {
  const notice = message(2, { sender_id: SYSTEM_SENDER_ID, content: '공지 https://a.kr', created_at: at(T0, 5), reaction_count: 3 });

  it('is a chip without avatar, name, time, heart or menu in group rooms', () => {
    const onContextMenu = vi.fn();
    const { root } = row({ message: notice, readCount: 4, onContextMenu, onToggleReaction: vi.fn(), hit: true });
    const chip = root.querySelector('.message-system')!;
    expect(chip.getAttribute('aria-label')).toBe('시스템 메시지');
    expect(chip.querySelector('a')!.getAttribute('href')).toBe('https://a.kr');
    expect(root.querySelector('.message-avatar, .message-nick, .message-time, .message-read, .message-react')).toBeNull();
    expect(root.classList.contains('message-row--hit')).toBe(true);
    expect(fireEvent.contextMenu(chip)).toBe(false);
    expect(onContextMenu).not.toHaveBeenCalled();
  });

  it('is an ordinary bubble in DM rooms', () => {
    const { root } = row({ message: notice, isDmRoom: true, readMode: 'dm' });
    expect(root.querySelector('.message-system')).toBeNull();
    expect(root.querySelector('.bubble')!.textContent).toBe('공지 https://a.kr');
  });

  it('is ordinary when it answers a message, and counts one more reader', () => {
    const reply = { seq: 1, sender_id: 'u1', sender_nickname: '하나', excerpt: '질문', has_media: false, media_kind: null };
    const { root } = row({ message: { ...notice, reply_to: reply }, readCount: 2 });
    expect(root.querySelector('.message-system')).toBeNull();
    expect(root.querySelector('.message-read')!.textContent).toBe('읽음 3');
  });
});

describe('MessageRow bubbles', () => {
  it('carries seq, own flag and marks, and opens the menu at the pointer', () => {
    const onContextMenu = vi.fn();
    const m = message(7, { created_at: at(T0, 200) });
    const { root } = row({ message: m, own: true, flash: true, dimHit: true, onContextMenu });
    expect(root.dataset.seq).toBe('7');
    expect(root.dataset.own).toBe('true');
    expect([...root.classList]).toEqual(['message-row', 'message-row--own', 'message-row--flash', 'message-row--dim-hit']);
    const prevented = !fireEvent.contextMenu(root.querySelector('.bubble')!, { clientX: 40, clientY: 90 });
    expect(prevented).toBe(true);
    expect(onContextMenu).toHaveBeenCalledWith(m, { x: 40, y: 90 });
  });

  it('lays out own messages with time first and no avatar, name or tail', () => {
    const { root } = row({ own: true, readMode: 'dm', readCount: 0, message: message(2, { created_at: at(T0, 120) }) });
    const line = root.querySelector('.message-line')!;
    expect([...line.children].map((c) => c.className)).toEqual(['message-meta', 'bubble bubble--own']);
    expect(root.querySelector('.message-avatar, .message-nick')).toBeNull();
    expect(line.querySelector('.message-read')!.textContent).toBe('1');
    expect(line.querySelector('.message-time')!.textContent).toBe('오후 12:02');
  });

  it("lays out others' messages with avatar, name, badge, tail, then read mark and time", () => {
    const m = message(2, { created_at: at(T0, 120), sender_nickname: ' kim', sender_weekly_badge: '주간 1위' });
    const { root } = row({ message: m, readCount: 5 });
    expect(root.querySelector('.message-avatar__letter')!.textContent).toBe('K');
    expect(root.querySelector('.message-nick')!.textContent).toBe(' kim');
    expect(root.querySelector('.message-badge')!.textContent).toBe('주간 1위');
    const line = root.querySelector('.message-line')!;
    expect([...line.children].map((c) => c.className)).toEqual(['bubble bubble--other bubble--tail', 'message-meta']);
    expect(line.querySelector('.message-read')!.textContent).toBe('읽음 5');
  });

  it('shows the avatar image when set, and an empty avatar column when grouped', () => {
    const withImage = row({ message: message(2, { created_at: at(T0, 120), sender_avatar_url: 'https://a.kr/a.png' }) });
    const img = withImage.root.querySelector('.message-avatar img')!;
    expect([img.getAttribute('src'), img.getAttribute('width'), img.getAttribute('height')]).toEqual([
      'https://a.kr/a.png',
      '32',
      '32',
    ]);
    cleanup();
    const grouped = row();
    expect(grouped.root.querySelector('.message-avatar')!.childElementCount).toBe(0);
    expect(grouped.root.querySelector('.bubble')!.className).toBe('bubble bubble--other');
  });

  it('shows a quote button that jumps to the answered message', () => {
    const onQuoteClick = vi.fn();
    const reply = { seq: 41, sender_id: 'u2', sender_nickname: '둘', excerpt: '', has_media: true, media_kind: 'video' as const };
    const { getByRole } = row({ message: message(2, { reply_to: reply, content: '네' }), onQuoteClick });
    const quote = getByRole('button', { name: /^원본 메시지로 이동, / });
    expect(quote.textContent).toBe('둘에게 답장동영상');
    fireEvent.click(quote);
    expect(onQuoteClick).toHaveBeenCalledWith(41);
  });
});

describe('MessageRow media', () => {
  const urls: Record<string, string> = { i1: 'full/i1', 'thumb:i1': 'thumb/i1', p1: 'full/p1' };
  const readers = {
    getUrl: (path: string) => urls[path] ?? null,
    getThumbUrl: (path: string) => urls[`thumb:${path}`] ?? urls[path] ?? null,
  };

  it('shows media alone without a bubble, and opens the full image', () => {
    const onImageClick = vi.fn();
    const m = message(2, { content: '', media: [{ path: 'i1', width: 300, height: 0 }, { path: 'i2' }] });
    const { root, getByRole } = row({ message: m, ...readers, onImageClick });
    expect(root.querySelector('.bubble')).toBeNull();
    expect(root.querySelector('.message-media-only')).not.toBeNull();
    const img = root.querySelector('img.message-media__image')!;
    expect([img.getAttribute('src'), img.getAttribute('alt'), img.getAttribute('loading')]).toEqual([
      'thumb/i1',
      '첨부 이미지',
      'lazy',
    ]);
    expect(img.getAttribute('width')).toBe('300');
    expect(img.hasAttribute('height')).toBe(false);
    expect(getByRole('img', { name: '이미지 불러오는 중' })).toBeTruthy();
    fireEvent.click(getByRole('button', { name: '이미지 크게 보기' }));
    expect(onImageClick).toHaveBeenCalledWith('full/i1');
  });

  it('puts quote, media and text in one bubble in that order', () => {
    const reply = { seq: 1, sender_id: 'u2', sender_nickname: '둘', excerpt: 'q', has_media: false, media_kind: null };
    const { root } = row({ message: message(2, { content: '글', media: [{ path: 'i1' }], reply_to: reply }), ...readers });
    expect([...root.querySelector('.bubble')!.children].map((c) => c.className)).toEqual([
      'bubble-quote',
      'message-media',
      'bubble__text',
    ]);
  });

  it('shows only a note for expired media', () => {
    const { root } = row({ message: message(2, { media: [{ path: 'i1' }], media_expired: true }), ...readers });
    expect(root.querySelector('.bubble')!.textContent).toBe('보관 기간이 지난 미디어message 2');
    expect(root.querySelector('img')).toBeNull();
  });

  it('plays videos with a still, and links videos without one', () => {
    const onVideoClick = vi.fn();
    const m = message(2, {
      content: '',
      media: [
        { type: 'video', path: 'v1', poster_path: 'p1', duration: 75.9 },
        { type: 'video', path: 'v2', poster_path: 'p2' },
        { type: 'video', path: 'v3' },
      ],
    });
    const { getByRole, getAllByRole } = row({ message: m, ...readers, onVideoClick });
    const first = getByRole('button', { name: '동영상 재생, 1:15' });
    // The still is decoration inside the play button, whose name says it all.
    expect(first.querySelector('img')!.getAttribute('alt')).toBe('');
    expect(first.querySelector('.message-media__play')).not.toBeNull();
    fireEvent.click(first);
    expect(onVideoClick).toHaveBeenCalledWith('v1');
    const plain = getAllByRole('button', { name: '동영상 재생' });
    expect(plain[0]!.querySelector('.message-media__placeholder[aria-hidden="true"]')).not.toBeNull();
    expect(plain[0]!.querySelector('.message-media__duration')!.textContent).toBe('동영상');
    expect(plain[1]!.textContent).toBe(' 동영상');
    expect(plain[1]!.querySelector('[data-icon="circle-play"]')).not.toBeNull();
  });

  it('shows videos as text when they cannot be played', () => {
    const m = message(2, { content: '', media: [{ type: 'video', path: 'v3' }, { type: 'video', path: 'v1', poster_path: 'p1' }] });
    const { root } = row({ message: m, ...readers });
    expect(root.querySelector('button')).toBeNull();
    expect(root.querySelector('.message-media__video-text')!.textContent).toBe('동영상');
    expect(root.querySelector('.message-media__play')).toBeNull();
  });
});

describe('MessageRow heart pill', () => {
  it.each([
    [true, '좋아요 취소, 현재 3명', '좋아요 취소', 'true', 'currentColor'],
    [false, '좋아요, 현재 3명', '좋아요', 'false', 'none'],
  ])('reacted=%s reads %s', (reacted, name, title, pressed, fill) => {
    const onToggleReaction = vi.fn();
    const m = message(2, { reaction_count: 3, reacted });
    const { getByRole } = row({ message: m, onToggleReaction });
    const pill = getByRole('button', { name });
    expect(pill.getAttribute('title')).toBe(title);
    expect(pill.getAttribute('aria-pressed')).toBe(pressed);
    expect(pill.querySelector('svg')!.getAttribute('fill')).toBe(fill);
    expect(pill.textContent).toBe('3');
    fireEvent.click(pill);
    expect(onToggleReaction).toHaveBeenCalledWith(m);
  });

  it.each<[string, Partial<ChatMessage>, boolean]>([
    ['a zero count', { reaction_count: 0 }, false],
    ['no count', {}, false],
  ])('is absent with %s', (_name, fields) => {
    const { root } = row({ message: message(2, fields), onToggleReaction: vi.fn() });
    expect(root.querySelector('.message-react')).toBeNull();
  });

  it('is absent without a handler', () => {
    const { root } = row({ message: message(2, { reaction_count: 2 }) });
    expect(root.querySelector('.message-react')).toBeNull();
  });
});

describe('MessageRow memoisation', () => {
  it('re-renders only when an input changes, the media version included', () => {
    const m = message(2, { content: '', media: [{ path: 'i1' }] });
    let signed: string | null = null;
    const base = props({ message: m, getUrl: () => signed, getThumbUrl: () => signed });
    const { container, rerender } = render(<MessageRow {...base} />);
    expect(container.querySelector('img')).toBeNull();
    signed = 'url/i1';
    rerender(<MessageRow {...base} />);
    expect(container.querySelector('img')).toBeNull();
    rerender(<MessageRow {...base} mediaVersion={1} />);
    expect(container.querySelector('img')!.getAttribute('src')).toBe('url/i1');
  });

  // The message before it changes on its own (a heart, an edit of its text); only its sender and
  // time matter to this row's separator and grouping.
  it.each([
    ['a heart and a new text', { reaction_count: 4, reacted: true, content: 'edited' }, 0, true],
    ['another sender', { sender_id: 'u9' }, 1, false],
    ['a time over a minute earlier', { created_at: at(T0, -60) }, 1, false],
    ['the day before', { created_at: at(T0, -86_400) }, 1, false],
  ])('re-renders for a previous message with %s only when it matters', (_name, fields, renderCount, grouped) => {
    const base = props({ onToggleReaction: vi.fn() });
    const { container, rerender } = render(<MessageRow {...base} />);
    const rowRender = vi.spyOn(MessageRow.prototype, 'render');
    rerender(<MessageRow {...base} previous={{ ...base.previous!, ...fields }} />);
    expect(rowRender).toHaveBeenCalledTimes(renderCount);
    expect(container.firstElementChild!.classList.contains('message-row--grouped')).toBe(grouped);
    rowRender.mockRestore();
  });

  it('re-renders when the previous message goes away', () => {
    const base = props();
    const { container, rerender } = render(<MessageRow {...base} />);
    rerender(<MessageRow {...base} previous={null} />);
    expect(container.querySelector('.message-date')).not.toBeNull();
  });
});
