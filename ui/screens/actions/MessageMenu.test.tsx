import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyReaction } from '../../engine/reactions';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, ReactionToggle } from '../../services/wire';
import { toggleReaction } from '../room/toggleReaction';
import { MessageMenu, type MessageActionsApi, type MessageMenuProps } from './MessageMenu';

function message(overrides: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: 'm-7',
    seq: 7,
    room_id: 'group:g1',
    sender_id: 'u-kim',
    sender_nickname: '김하늘',
    sender_avatar_url: null,
    content: '점심 뭐 먹을까요',
    created_at: '2025-03-05T01:00:00Z',
    client_msg_id: 'c-7',
    reaction_count: 3,
    reacted: true,
    ...overrides,
  };
}

/** A room stand-in: the menu stays mounted until it asks to close, and every callback is logged. */
function mount(overrides: Partial<MessageMenuProps> = {}) {
  const log: string[] = [];
  const api: MessageActionsApi = {
    toggleChatReaction: vi.fn(async () => ({ count: 2, reacted: false })),
    deleteChatMessage: vi.fn(async () => ({ seq: 7 })),
  };
  function Host() {
    const [open, setOpen] = useState(true);
    if (!open) return null;
    return (
      <MessageMenu
        message={message()}
        position={{ x: 40, y: 60 }}
        isOwn={false}
        token="tok"
        api={api}
        onClose={() => {
          log.push('close');
          setOpen(false);
        }}
        onReply={(m) => log.push(`reply ${m.id}`)}
        onReacted={(id, s) => log.push(`reacted ${id} ${s.count} ${s.reacted}`)}
        onDeleted={(seq) => log.push(`deleted ${seq}`)}
        onReport={(m) => log.push(`report ${m.id}`)}
        onNotice={(text) => log.push(`notice ${text}`)}
        onRoomError={(e) => log.push(`room ${(e as ApiError).code}`)}
        onStartDm={(id, nick) => log.push(`dm ${id} ${nick}`)}
        {...overrides}
      />
    );
  }
  render(<Host />);
  return { log, api };
}

const menu = () => document.querySelector('.msg-menu') as HTMLElement | null;
const item = (name: string) => screen.getByRole('menuitem', { name });
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('MessageMenu', () => {
  it('is a named menu of items, focused on the first, placed so the box fits the window', () => {
    mount({ position: { x: window.innerWidth - 1, y: window.innerHeight - 1 }, isOwn: true });
    const el = screen.getByRole('menu', { name: '메시지 메뉴' });
    expect(el.style.left).toBe(`${window.innerWidth - 168}px`);
    expect(el.style.top).toBe(`${window.innerHeight - 232}px`);
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['답장', '복사', '하트 취소', '신고', '삭제']);
    expect(item('삭제').className).toBe('msg-menu__item msg-menu__item--danger');
    expect(document.activeElement).toBe(item('답장'));
  });

  it('closes on Escape and keeps the key from everything behind it', () => {
    const { log } = mount();
    const behind = vi.fn();
    document.addEventListener('keydown', behind);
    const passed = fireEvent.keyDown(document.body, { key: 'Escape' });
    document.removeEventListener('keydown', behind);
    expect(passed).toBe(false);
    expect(behind).not.toHaveBeenCalled();
    expect(log).toEqual(['close']);
    expect(menu()).toBeNull();
  });

  it('answers the menu keys: arrows wrap, Home and End, Tab closes', () => {
    const { log } = mount();
    const labels = ['답장', '복사', '하트 취소', '1:1 대화', '신고'];
    const steps: [string, string][] = [
      ['ArrowDown', '복사'],
      ['End', '신고'],
      ['ArrowDown', '답장'],
      ['ArrowUp', '신고'],
      ['Home', '답장'],
    ];
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(labels);
    for (const [key, expected] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement?.textContent, key).toBe(expected);
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(log).toEqual(['close']);
  });

  it('gives focus back to the message it was opened from, on Escape and after a choice', async () => {
    const row = document.createElement('div');
    row.tabIndex = 0;
    document.body.append(row);
    for (const close of [() => fireEvent.keyDown(document.activeElement!, { key: 'Escape' }), () => fireEvent.click(item('답장'))]) {
      row.focus();
      mount();
      expect(document.activeElement).toBe(item('답장'));
      close();
      await settle();
      expect(menu()).toBeNull();
      expect(document.activeElement).toBe(row);
      cleanup();
    }
    row.remove();
  });

  it('closes on a press outside, not on one inside', () => {
    const { log } = mount();
    fireEvent.mouseDown(menu()!);
    expect(log).toEqual([]);
    fireEvent.mouseDown(document.body);
    expect(log).toEqual(['close']);
  });

  it.each([
    ['답장', 'reply m-7'],
    ['1:1 대화', 'dm u-kim 김하늘'],
    ['신고', 'report m-7'],
  ])('"%s" closes first, then acts', (label, effect) => {
    const { log } = mount();
    fireEvent.click(item(label));
    expect(log).toEqual(['close', effect]);
  });

  it('copies the text; a refused clipboard stays silent', async () => {
    const writeText = vi.fn(async () => Promise.reject(new Error('denied')));
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { log } = mount();
    fireEvent.click(item('복사'));
    await settle();
    vi.unstubAllGlobals();
    expect(writeText).toHaveBeenCalledWith('점심 뭐 먹을까요');
    expect(log).toEqual(['close']);
  });

  it('heart: shown at once, then the answer', async () => {
    const { log, api } = mount();
    fireEvent.click(item('하트 취소'));
    expect(log).toEqual(['close', 'reacted m-7 2 false']);
    await settle();
    expect(api.toggleChatReaction).toHaveBeenCalledWith('tok', 'm-7');
    expect(log).toEqual(['close', 'reacted m-7 2 false', 'reacted m-7 2 false']);
  });

  it.each([
    ['rate_limited', 429, '좋아요가 너무 빨라요. 잠시 후 다시 시도해주세요.'],
    ['message_not_available', 410, '삭제된 메시지예요.'],
    ['not_room_member', 403, '참여 중인 채팅방에서만 가능해요.'],
  ])('heart failing with %s puts back exactly the previous state', async (code, status, text) => {
    const { log } = mount({
      message: message({ reaction_count: 0, reacted: true }),
      api: {
        toggleChatReaction: async () => Promise.reject(new ApiError(code, { status, code })),
        deleteChatMessage: vi.fn(),
      },
    });
    fireEvent.click(item('하트 취소'));
    await settle();
    // 0 and hearted (an inconsistent reply) shows 0 not hearted, then goes back to 0 hearted.
    expect(log).toEqual(['close', 'reacted m-7 0 false', 'reacted m-7 0 true', `notice ${text}`, `room ${code}`]);
  });

  it('delete: the menu is gone before the question; cancelling keeps the message', async () => {
    vi.useFakeTimers();
    const { log, api } = mount({ isOwn: true, confirm: undefined });
    let menuShownWhileAsking: boolean | null = null;
    vi.spyOn(window, 'confirm').mockImplementation((text) => {
      menuShownWhileAsking = menu() !== null;
      log.push(`ask ${text}`);
      return false;
    });
    fireEvent.click(item('삭제'));
    await act(async () => {
      await vi.runAllTimersAsync();
    });
    expect(menuShownWhileAsking).toBe(false);
    expect(log).toEqual(['close', 'ask 이 메시지를 삭제할까요?']);
    expect(api.deleteChatMessage).not.toHaveBeenCalled();
  });

  it('delete: confirmed, the answered seq is removed; refused, the toast says why', async () => {
    const ok = mount({ isOwn: true, confirm: () => true });
    fireEvent.click(item('삭제'));
    await settle();
    expect(ok.log).toEqual(['close', 'deleted 7']);
    cleanup();

    const refused = mount({
      isOwn: true,
      confirm: () => true,
      api: {
        toggleChatReaction: vi.fn(),
        deleteChatMessage: async () => Promise.reject(new ApiError('x', { status: 403, code: 'not_message_owner' })),
      },
    });
    fireEvent.click(item('삭제'));
    await settle();
    expect(refused.log).toEqual(['close', 'notice 본인이 보낸 메시지만 삭제할 수 있어요.', 'room not_message_owner']);
  });
});

describe('heart presses while one is in flight', () => {
  it('each press toggles from the state shown; answers apply as they arrive; a failure restores its own before-state', async () => {
    let list = [message({ reaction_count: 2, reacted: false })];
    const answers: Array<{ resolve: (a: ReactionToggle) => void; reject: (e: unknown) => void }> = [];
    const host = {
      api: { toggleChatReaction: () => new Promise<ReactionToggle>((resolve, reject) => answers.push({ resolve, reject })) },
      token: 'tok',
      apply: (id: string, count: number, reacted: boolean) => {
        list = applyReaction(list, id, count, reacted);
      },
      notice: vi.fn(),
      onRoomError: vi.fn(),
    };
    const shown = () => [list[0]!.reaction_count, list[0]!.reacted];

    const first = toggleReaction(host, list[0]!);
    expect(shown()).toEqual([3, true]);
    const second = toggleReaction(host, list[0]!);
    expect(shown()).toEqual([2, false]);

    answers[1]!.resolve({ count: 2, reacted: false });
    await second;
    answers[0]!.reject(new ApiError('x', { status: 429, code: 'rate_limited' }));
    await first;
    expect(shown()).toEqual([2, false]);
    expect(host.notice).toHaveBeenCalledWith('좋아요가 너무 빨라요. 잠시 후 다시 시도해주세요.');
  });
});
