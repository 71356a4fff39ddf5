import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/preact';
import { useRoomKeys, type RoomKeyState } from './useRoomKeys';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

function Keys({ state, actions }: { state: RoomKeyState; actions: Parameters<typeof useRoomKeys>[1] }) {
  useRoomKeys(state, actions);
  return (
    <div>
      <textarea aria-label="메시지 입력" />
      <input type="text" aria-label="필드" />
      <div contentEditable aria-label="편집" />
      <button type="button">버튼</button>
    </div>
  );
}

function setup(state: Partial<RoomKeyState> = {}) {
  const actions = { onBack: vi.fn(), closeSearch: vi.fn(), openSearch: vi.fn(), hideWindow: vi.fn(), closeReply: vi.fn() };
  const view = render(<Keys state={{ searchOpen: false, overlayOpen: false, ...state }} actions={actions} />);
  return { actions, view };
}

function press(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

const altLeft = { key: 'ArrowLeft', altKey: true };

describe('room keys', () => {
  it('Alt+Left leaves the room and cancels the default', () => {
    const { actions } = setup();
    const event = press(altLeft);
    expect(actions.onBack).toHaveBeenCalledTimes(1);
    expect(event.defaultPrevented).toBe(true);
  });

  it.each([
    ['with Ctrl', { ...altLeft, ctrlKey: true }, {}],
    ['with Cmd', { ...altLeft, metaKey: true }, {}],
    ['with the in-room search open', altLeft, { searchOpen: true }],
    ['with an overlay open', altLeft, { overlayOpen: true }],
  ])('Alt+Left does nothing %s', (_, init, state) => {
    const { actions } = setup(state);
    const event = press(init);
    expect(actions.onBack).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it.each(['textarea', 'input', '[contenteditable]'])('Alt+Left while typing in %s stays in the room', (selector) => {
    const { actions, view } = setup();
    const field = view.container.querySelector<HTMLElement>(selector)!;
    field.focus();
    press(altLeft, field);
    expect(actions.onBack).not.toHaveBeenCalled();
  });

  it('Alt+Left with focus on a button still leaves', () => {
    const { actions, view } = setup();
    const button = view.container.querySelector('button')!;
    button.focus();
    press(altLeft, button);
    expect(actions.onBack).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the search', { searchOpen: true, replyOpen: true }, 'closeSearch'],
    ['the reply bar', { replyOpen: true }, 'closeReply'],
    ['nothing else, so the window', {}, 'hideWindow'],
  ] as const)('Escape closes one thing per press: %s', (_, state, expected) => {
    const { actions } = setup(state);
    press({ key: 'Escape' });
    const called = Object.entries(actions).filter(([, fn]) => fn.mock.calls.length > 0).map(([name]) => name);
    expect(called).toEqual([expected]);
  });

  it('Escape does nothing with an overlay open, or when another handler took it', () => {
    const { actions } = setup({ overlayOpen: true });
    press({ key: 'Escape' });
    cleanup();
    const second = setup();
    const taken = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    taken.preventDefault();
    document.body.dispatchEvent(taken);
    expect([...Object.values(actions), ...Object.values(second.actions)].every((fn) => fn.mock.calls.length === 0)).toBe(
      true,
    );
  });

  it.each([
    ['Ctrl+F', { key: 'f', ctrlKey: true }, true],
    ['Cmd+F', { key: 'f', metaKey: true }, true],
    ['Ctrl+F on a Korean layout', { key: 'ㄹ', code: 'KeyF', ctrlKey: true }, true],
    ['Ctrl+Shift+F', { key: 'F', ctrlKey: true, shiftKey: true }, false],
    ['Ctrl+Alt+F', { key: 'f', ctrlKey: true, altKey: true }, false],
    ['plain F', { key: 'f' }, false],
  ])('%s opens the search: %s', (_, init, opens) => {
    const { actions } = setup({ overlayOpen: true, searchOpen: true });
    const event = press(init);
    expect(actions.openSearch).toHaveBeenCalledTimes(opens ? 1 : 0);
    expect(event.defaultPrevented).toBe(opens);
  });

  it('stops listening when the room goes', () => {
    const { actions, view } = setup();
    view.unmount();
    press({ key: 'Escape' });
    expect(actions.hideWindow).not.toHaveBeenCalled();
  });

  it.each([
    ['Escape', { key: 'Escape' }],
    ['Alt+Left', altLeft],
  ])('%s typed in the search screen beside the room is left to it', (_, init) => {
    const { actions } = setup();
    const search = document.createElement('div');
    search.className = 'lm-chat-search';
    const field = document.createElement('input');
    search.append(field);
    document.body.append(search);
    const event = press(init, field);
    expect(Object.values(actions).every((fn) => fn.mock.calls.length === 0)).toBe(true);
    expect(event.defaultPrevented).toBe(false);
  });
});
