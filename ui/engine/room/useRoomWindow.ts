// One room screen's message window as a Preact hook: created on mount, disposed on unmount, with
// the initial jump run once the first load has settled.

import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { RoomWindow, currentHitOf, type RoomWindowApi, type RoomWindowState } from './RoomWindow';
import type { MessageListProps } from './MessageList';
import type { RoomSearchBarProps } from './RoomSearchBar';
import { chatApiClient } from '../../services/ChatApiClient';
import type { RoomKey } from '../../services/wire';

export interface UseRoomWindowOptions {
  roomId: RoomKey;
  token: string | null;
  /** The room screen's failure check. */
  onFailure: (error: unknown) => void;
  /** The room toast. */
  showToast: (text: string) => void;
  firstLoadSettled: boolean;
  /** The message the room was opened at, if any. */
  initialJumpSeq?: number | null | undefined;
  api?: RoomWindowApi;
}

export interface RoomWindowHandle {
  state: RoomWindowState;
  /** Stable for the life of the room screen; its methods are stable too. */
  roomWindow: RoomWindow;
}

export function useRoomWindow(options: UseRoomWindowOptions): RoomWindowHandle {
  const { roomId, token, onFailure, showToast, firstLoadSettled, initialJumpSeq } = options;
  const api = options.api ?? chatApiClient;
  const [roomWindow] = useState(() => new RoomWindow({ api, roomId, token, onFailure, showToast }));
  roomWindow.setDeps({ api, roomId, token, onFailure, showToast });
  const [state, setState] = useState(roomWindow.state);

  useLayoutEffect(() => {
    setState(roomWindow.state);
    return roomWindow.subscribe(() => setState(roomWindow.state));
  }, [roomWindow]);

  useEffect(() => roomWindow.dispose, [roomWindow]);

  useEffect(() => {
    if (firstLoadSettled && typeof initialJumpSeq === 'number') void roomWindow.initialJump(initialJumpSeq);
  }, [roomWindow, firstLoadSettled, initialJumpSeq]);

  return { state, roomWindow };
}

export type WindowListProps = Pick<
  MessageListProps,
  | 'messages'
  | 'mode'
  | 'pendingJump'
  | 'onPendingJumpConsumed'
  | 'hits'
  | 'currentHit'
  | 'onLoadOlder'
  | 'onLoadNewer'
  | 'onAtBottomChange'
  | 'onQuoteJump'
>;

/** What the window gives the list; every callback is stable. */
export function windowListProps(state: RoomWindowState, roomWindow: RoomWindow): WindowListProps {
  return {
    messages: state.messages,
    mode: state.mode,
    pendingJump: state.pendingJump,
    onPendingJumpConsumed: roomWindow.consumePendingJump,
    hits: state.search.hits,
    currentHit: currentHitOf(state),
    onLoadOlder: roomWindow.loadOlder,
    onLoadNewer: roomWindow.loadNewer,
    onAtBottomChange: roomWindow.setAtBottom,
    onQuoteJump: roomWindow.quoteJump,
  };
}

/** What the window gives the search bar (render the bar only while `state.search.open`). */
export function searchBarProps(state: RoomWindowState, roomWindow: RoomWindow): RoomSearchBarProps {
  const { search } = state;
  return {
    query: search.query,
    onQueryChange: roomWindow.setSearchQuery,
    onSubmit: roomWindow.submitOrStep,
    onClose: roomWindow.closeSearch,
    count: search.searched ? { index: search.index, total: search.hits.length, capped: search.capped } : null,
    onOlder: roomWindow.searchOlder,
    onNewer: roomWindow.searchNewer,
    busy: state.jumpBusy,
    focusCounter: search.focusCounter,
  };
}
