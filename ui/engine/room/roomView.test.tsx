// The window, the list and the search bar wired together as a room screen wires them.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { message } from '../testMessages';
import type { MessagePage } from '../../services/wire';
import { deferred, fakeRoom, range, type FakeRoom } from './fakeRoom.fixture';
import { useListLayout } from './listLayout.fixture';
import { MessageList } from './MessageList';
import { RoomSearchBar, type RoomSearchBarProps } from './RoomSearchBar';
import { searchBarProps, useRoomWindow, windowListProps } from './useRoomWindow';

useListLayout();

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const noop = () => {};
const EMPTY = new Map<number, number>();
const none = () => null;

function Host({ room, toast, settled, initialJumpSeq }: { room: FakeRoom; toast: (text: string) => void; settled: boolean; initialJumpSeq?: number }) {
  const { state, roomWindow } = useRoomWindow({
    api: room.api,
    roomId: 'group:g1',
    token: 'tok',
    onFailure: noop,
    showToast: toast,
    firstLoadSettled: settled,
    initialJumpSeq,
  });
  return (
    <div>
      <button type="button" onClick={() => void room.api.getChatMessages('tok', { limit: 50 }).then(roomWindow.applyFirstPage)}>
        load
      </button>
      <button type="button" onClick={roomWindow.openSearch}>
        search
      </button>
      {state.mode === 'anchored' && (
        <button type="button" class="lm-golive" onClick={roomWindow.goLive}>
          최신으로
        </button>
      )}
      {state.search.open && <RoomSearchBar {...searchBarProps(state, roomWindow)} />}
      <MessageList
        {...windowListProps(state, roomWindow)}
        myId="me"
        readCounts={EMPTY}
        readMode="count"
        isDmRoom={false}
        getUrl={none}
        getThumbUrl={none}
        mediaVersion={0}
        anchorSeq={null}
        anchorReady={settled}
        onViewportChange={noop}
      />
    </div>
  );
}

const reply = (seq: number) => ({ seq, sender_id: 'u2', sender_nickname: '둘', excerpt: 'q', has_media: false, media_kind: null });

async function openRoom(room: FakeRoom, initialJumpSeq?: number) {
  const toast = vi.fn();
  const view = render(<Host room={room} toast={toast} settled={false} initialJumpSeq={initialJumpSeq} />);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'load' }));
  });
  view.rerender(<Host room={room} toast={toast} settled initialJumpSeq={initialJumpSeq} />);
  await act(async () => {});
  room.api.getChatMessages.mockClear();
  const row = (seq: number) => view.container.querySelector(`[data-seq="${seq}"]`) as HTMLElement | null;
  return { ...view, toast, row };
}

describe('quote jumps', () => {
  it('loads the quoted message, anchors the window there and flashes it', async () => {
    const room = fakeRoom(range(1, 300));
    room.messages[299] = message(300, { reply_to: reply(40) });
    const { row, toast } = await openRoom(room);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /^원본 메시지로 이동, / }));
    });
    expect(room.api.getChatMessages).toHaveBeenCalledWith('tok', { around: 40, limit: 50, room_id: 'group:g1' });
    expect(row(40)!.classList.contains('message-row--flash')).toBe(true);
    expect(row(300)).toBeNull();
    expect(screen.getByRole('button', { name: '최신으로' })).toBeTruthy();
    expect(toast).not.toHaveBeenCalled();

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '최신으로' }));
    });
    expect(row(300)).not.toBeNull();
    expect(screen.queryByRole('button', { name: '최신으로' })).toBeNull();
  });

  it('tells the member when the quoted message is gone', async () => {
    const room = fakeRoom(range(100, 300));
    room.messages[200] = message(300, { reply_to: reply(40) });
    const { toast } = await openRoom(room);
    room.api.getChatMessages.mockResolvedValueOnce({ items: [], nextCursor: null });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /^원본 메시지로 이동, / }));
    });
    await vi.waitFor(() => expect(toast).toHaveBeenCalledWith('메시지를 찾을 수 없어요'));
  });

  it('drops a jump that lands after the room screen is gone', async () => {
    const room = fakeRoom(range(1, 300));
    room.messages[299] = message(300, { reply_to: reply(40) });
    const { unmount, toast } = await openRoom(room);
    const held = deferred<MessagePage>();
    room.api.getChatMessages.mockImplementationOnce(() => held.promise);
    fireEvent.click(screen.getByRole('button', { name: /^원본 메시지로 이동, / }));
    unmount();
    await act(async () => held.reject(new Error('late')));
    expect(toast).not.toHaveBeenCalled();
  });
});

describe('initial jump', () => {
  it('highlights the target as the current hit for 2000 ms once the first load settles', async () => {
    const room = fakeRoom(range(1, 300));
    const { row } = await openRoom(room, 280);
    expect(row(280)!.classList.contains('message-row--hit')).toBe(true);
    expect(row(280)!.classList.contains('message-row--flash')).toBe(true);
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(row(280)!.classList.contains('message-row--hit')).toBe(false);
  });
});

describe('in-room search through the bar', () => {
  it('searches on Enter, shows the position and steps through the hits', async () => {
    const room = fakeRoom(range(1, 300), [290, 280, 270]);
    const { row } = await openRoom(room);
    fireEvent.click(screen.getByRole('button', { name: 'search' }));
    const field = screen.getByRole('textbox', { name: '이 방에서 검색' });
    expect(document.activeElement).toBe(field);
    fireEvent.input(field, { target: { value: '안녕' } });
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    expect(room.api.searchChatMessages).not.toHaveBeenCalled();
    await act(async () => {
      fireEvent.keyDown(field, { key: 'Enter' });
    });
    expect(room.api.searchChatMessages).toHaveBeenCalledWith('tok', { q: '안녕', room_id: 'group:g1', limit: 50 });
    expect(screen.getByRole('status').textContent).toBe('1/3');
    expect(row(290)!.classList.contains('message-row--hit')).toBe(true);
    expect(row(280)!.classList.contains('message-row--dim-hit')).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '이전(더 과거) 결과' }));
    });
    expect(screen.getByRole('status').textContent).toBe('2/3');
    expect(row(280)!.classList.contains('message-row--hit')).toBe(true);
    expect(row(280)!.classList.contains('message-row--flash')).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: '검색 닫기' }));
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(row(280)!.className).not.toMatch(/hit/);
  });
});

describe('RoomSearchBar', () => {
  function bar(overrides: Partial<RoomSearchBarProps> = {}) {
    const props: RoomSearchBarProps = {
      query: '',
      onQueryChange: vi.fn(),
      onSubmit: vi.fn(),
      onClose: vi.fn(),
      count: null,
      onOlder: vi.fn(),
      onNewer: vi.fn(),
      busy: false,
      focusCounter: 1,
      ...overrides,
    };
    return { props, ...render(<RoomSearchBar {...props} />) };
  }
  const nav = () => [screen.queryByRole('button', { name: '이전(더 과거) 결과' }), screen.queryByRole('button', { name: '다음(더 최신) 결과' })];

  it('offers a plain field and both ways out, without a count before the first search', () => {
    const { props, container } = bar();
    const field = screen.getByRole('textbox', { name: '이 방에서 검색' }) as HTMLInputElement;
    expect([field.placeholder, field.getAttribute('autocomplete')]).toEqual(['이 방에서 검색', 'off']);
    fireEvent.click(screen.getByRole('button', { name: '검색 닫기' }));
    fireEvent.click(screen.getByRole('button', { name: '검색 취소' }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
    expect(container.querySelector('.lm-room-search__count')).toBeNull();
    expect(nav()).toEqual([null, null]);
  });

  it.each([
    ['a capped count', { index: 0, total: 200, capped: true }, false, '1/200', true, false],
    ['no results', { index: 0, total: 0, capped: false }, false, '결과 없음', false, true],
    ['a loading jump', { index: 2, total: 3, capped: false }, true, '3/3', false, true],
  ])('shows %s', (_name, count, busy, text, cappedNote, disabled) => {
    const { container } = bar({ count, busy });
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(container.querySelector('.lm-room-search__capped')?.textContent === '최근 200개까지만 찾았어요').toBe(cappedNote);
    expect(nav().map((b) => (b as HTMLButtonElement).disabled)).toEqual([disabled, disabled]);
  });

  it('focuses and selects its text again when the counter advances', () => {
    const { props, rerender } = bar({ query: '안녕하세요' });
    const field = screen.getByRole('textbox') as HTMLInputElement;
    field.blur();
    field.setSelectionRange(2, 2);
    rerender(<RoomSearchBar {...props} focusCounter={2} />);
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
  });
});
