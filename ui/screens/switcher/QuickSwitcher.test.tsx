import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/preact';
import type { RoomSummary } from '../../services/wire';
import { QuickSwitcher, SWITCHER_EMPTY_TEXT } from './QuickSwitcher';
import { switcherKeyOf } from './switcherKeys';

afterEach(cleanup);

function group(id: number, name: string, at: string, unreadCount = 0): RoomSummary {
  return {
    kind: 'group',
    roomId: `group:${id}`,
    name,
    unreadCount,
    lastMessage: { seq: 1, created_at: at, excerpt: null, sender_nickname: null },
  };
}

const rows = [
  group(1, '주말 등산 모임', '2026-03-01T00:00:00Z', 3),
  group(2, '점심 메뉴', '2026-02-01T00:00:00Z'),
  group(3, '자유 마당', '2026-04-01T00:00:00Z', 120),
];

function mount() {
  const onOpen = vi.fn<(row: RoomSummary) => void>();
  const onClose = vi.fn();
  const outside = vi.fn();
  document.addEventListener('keydown', outside);
  const view = render(<QuickSwitcher rows={rows} onOpen={onOpen} onClose={onClose} />);
  const field = view.getByRole('combobox', { name: '대화방 이름' }) as HTMLInputElement;
  const type = (text: string) => {
    field.value = text;
    fireEvent.input(field);
  };
  const options = () => view.queryAllByRole('option').map((o) => [o.querySelector('.lm-switcher__name')!.textContent, o.getAttribute('aria-selected')]);
  const cleanupOutside = () => document.removeEventListener('keydown', outside);
  return { ...view, field, type, options, onOpen, onClose, outside, cleanupOutside };
}

describe('quick switcher', () => {
  it('takes the focus, narrows by initial consonants, moves with wrapping and opens with Enter', () => {
    const s = mount();
    expect(document.activeElement).toBe(s.field);
    expect(s.getByRole('dialog', { name: '대화방 빠른 이동' })).toBeTruthy();
    // Every room, newest first, with the unread badges.
    expect(s.options()).toEqual([
      ['자유 마당', 'true'],
      ['주말 등산 모임', 'false'],
      ['점심 메뉴', 'false'],
    ]);
    expect(s.getByLabelText('안 읽음 99+건').textContent).toBe('99+');
    expect(s.getByLabelText('안 읽음 3건')).toBeTruthy();

    s.type('ㅈ');
    expect(s.options().map(([name]) => name)).toEqual(['자유 마당', '주말 등산 모임', '점심 메뉴']);
    s.type('ㅈㅁ');
    expect(s.options()).toEqual([['주말 등산 모임', 'true']]);
    s.type('ㅈ');
    fireEvent.keyDown(s.field, { key: 'ArrowUp' });
    expect(s.options()[2]).toEqual(['점심 메뉴', 'true']);
    expect(s.field.getAttribute('aria-activedescendant')).toBe('lm-switcher-opt-2');
    fireEvent.keyDown(s.field, { key: 'ArrowDown' });
    fireEvent.keyDown(s.field, { key: 'ArrowDown' });
    // An Enter that ends a Hangul composition opens nothing.
    fireEvent.keyDown(s.field, { key: 'Enter', isComposing: true });
    expect(s.onOpen).not.toHaveBeenCalled();
    fireEvent.keyDown(s.field, { key: 'Enter' });
    expect(s.onOpen.mock.calls[0]![0].roomId).toBe('group:1');
    s.cleanupOutside();
  });

  it('says when nothing matches, and Escape closes it without reaching the screens behind', () => {
    const s = mount();
    s.type('없는 방');
    expect(s.getByRole('status').textContent).toBe(SWITCHER_EMPTY_TEXT);
    fireEvent.keyDown(s.field, { key: 'Enter' });
    expect(s.onOpen).not.toHaveBeenCalled();
    fireEvent.keyDown(s.field, { key: 'Escape' });
    expect(s.onClose).toHaveBeenCalledTimes(1);
    expect(s.outside.mock.calls.map(([event]) => (event as KeyboardEvent).key)).toEqual(['Enter']);
    s.cleanupOutside();
  });

  it('gives the focus back when it closes', () => {
    const before = document.createElement('button');
    document.body.append(before);
    before.focus();
    const s = mount();
    expect(document.activeElement).toBe(s.field);
    s.unmount();
    expect(document.activeElement).toBe(before);
    before.remove();
    s.cleanupOutside();
  });
});

describe('home shortcuts', () => {
  it.each([
    [{ key: 'k', ctrlKey: true }, 'openSwitcher'],
    [{ key: 'K', ctrlKey: true }, 'openSwitcher'],
    // A Korean layout types "ㅏ" on the K key.
    [{ key: 'ㅏ', code: 'KeyK', ctrlKey: true }, 'openSwitcher'],
    [{ key: 'k', metaKey: true }, 'openSwitcher'],
    [{ key: 'k' }, null],
    [{ key: 'k', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'k', ctrlKey: true, isComposing: true }, null],
    [{ key: 'ArrowDown', altKey: true, shiftKey: true }, 'nextUnread'],
    [{ key: 'ArrowDown', altKey: true }, null],
    [{ key: 'ArrowDown', altKey: true, shiftKey: true, ctrlKey: true }, null],
    [{ key: 'PageDown', ctrlKey: true }, 'nextUnread'],
    [{ key: 'PageDown' }, null],
    [{ key: 'PageDown', ctrlKey: true, shiftKey: true }, null],
    [{ key: 'PageDown', ctrlKey: true, altKey: true }, null],
  ])('%o is %s', (init, expected) => {
    expect(switcherKeyOf(new KeyboardEvent('keydown', init))).toBe(expected);
  });
});
