import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { Icon } from './Icon';
import { askInWebView } from './actions/deleteMessage';
import { ChatListRow } from './chatList/ChatListRow';
import { RoomMenu, type RoomMenuItem } from './chatList/RoomMenu';
import { DM_MENU_HEIGHT, GROUP_MENU_ITEM_HEIGHT } from './chatList/menuPosition';
import { moveRowFocus, roomOfRow } from './chatList/rowFocus';
import { roomTimeLabel } from './chatList/timeLabel';
import type { RoomListPhase } from './chatList/RoomListLoader';
import { markListPainted } from '../services/startMarks';
import { pinnedFirst, rowKind } from '../engine/roomRows';
import { chatApiClient } from '../services/ChatApiClient';
import { getRoomPrefs, subscribeRoomPrefs, togglePinned, toggleMuted, type RoomPrefs } from '../services/RoomPrefs';
import { isRoomMuted, rowMuteState, subscribeServerMutes } from '../services/serverMutes';
import { setRoomMuted } from '../services/setRoomMuted';
import type { RoomKey, RoomSummary } from '../services/wire';

export interface ChatListScreenProps {
  token: string;
  phase: RoomListPhase;
  rows: RoomSummary[];
  onOpen(row: RoomSummary): void;
  /** Absent when DMs are unavailable: no new-DM button then. */
  onNewDm?: () => void;
  onOpenSearch(): void;
  settingsOpen: boolean;
  onToggleSettings(): void;
  onRetry(): void;
  onChanged(): void;
  onNotice(text: string): void;
  /** Rooms holding an unsent draft of the member. */
  draftRooms?: ReadonlySet<RoomKey>;
  /** The room open beside the list (wide windows), marked as the current row. */
  openRoomId?: RoomKey | null;
}

export const ACTION_FAILED_TEXT = '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.';
export const MUTE_LIMIT_TEXT = '알림을 끈 대화방이 너무 많아요. 다른 방을 먼저 켜 주세요.';
export const SETTINGS_HINT_TEXT = '설정 대화 상자를 열어요';
export const MUTE_FAILED_TEXT = '알림 설정을 바꾸지 못했어요. 잠시 후 다시 시도해주세요.';

const LEAVE_CONFIRM = {
  dm: '대화 나가기\n\n나가면 지금까지의 대화 내용을 더 이상 볼 수 없어요. 되돌릴 수 없어요.',
  group: '채팅방 나가기\n\n이 방에서 나가면 채팅 목록에서 사라지고, 자동으로 다시 들어오지 않아요.',
} as const;

interface OpenMenu {
  kind: 'dm' | 'group';
  roomId: RoomKey;
  x: number;
  y: number;
  /** The row's own mute state; null when the service keeps none for it. */
  serverMuted: boolean | null;
}

export function ChatListScreen(props: ChatListScreenProps) {
  const { token, phase, rows, onOpen, onNewDm, onOpenSearch, settingsOpen, onToggleSettings, onRetry } = props;
  const [prefs, setPrefs] = useState<RoomPrefs>(getRoomPrefs);
  const [, setMutesVersion] = useState(0);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  // Rooms whose server call is running; their rows can be neither opened nor acted on meanwhile.
  const [busy, setBusy] = useState<ReadonlySet<RoomKey>>(new Set());
  // The row that holds the list's one tab stop: the last one focused, else the first.
  const [activeRoom, setActiveRoom] = useState<RoomKey | null>(null);
  const mounted = useRef(true);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    mounted.current = true;
    setPrefs(getRoomPrefs());
    const offPrefs = subscribeRoomPrefs(setPrefs);
    const offMutes = subscribeServerMutes(() => setMutesVersion((v) => v + 1));
    return () => {
      mounted.current = false;
      offPrefs();
      offMutes();
    };
  }, []);

  const hasRows = phase !== 'error' && rows.length > 0;
  useLayoutEffect(() => {
    if (hasRows) markListPainted();
  }, [hasRows]);

  const runBusy = async (roomId: RoomKey, work: () => Promise<void>) => {
    setBusy((set) => new Set(set).add(roomId));
    try {
      await work();
    } finally {
      if (mounted.current) {
        setBusy((set) => {
          const next = new Set(set);
          next.delete(roomId);
          return next;
        });
      }
    }
  };

  // The home notice shows over any view, so a result that arrives after the list was left still
  // reports.
  const notice = (text: string) => latest.current.onNotice(text);

  const serverCall = (roomId: RoomKey, call: () => Promise<void>) =>
    runBusy(roomId, async () => {
      try {
        await call();
      } catch {
        notice(ACTION_FAILED_TEXT);
        return;
      }
      latest.current.onChanged();
    });

  const serverMute = (roomId: RoomKey) =>
    runBusy(roomId, async () => {
      const result = await setRoomMuted(token, roomId, !isRoomMuted(roomId));
      if (result === 'limit') notice(MUTE_LIMIT_TEXT);
      else if (result === 'error') notice(MUTE_FAILED_TEXT);
    });

  const leave = async (open: OpenMenu) => {
    setMenu(null);
    if (!(await askInWebView(LEAVE_CONFIRM[open.kind]))) return;
    void serverCall(open.roomId, () =>
      open.kind === 'dm' ? chatApiClient.leaveDmRoom(token, open.roomId) : chatApiClient.leaveGroupRoom(token, open.roomId),
    );
  };

  const menuItems = (open: OpenMenu): RoomMenuItem[] => {
    const { roomId } = open;
    const choose = (action: () => void) => () => {
      setMenu(null);
      action();
    };
    const muteLabel = isRoomMuted(roomId) ? '알림 켜기' : '알림 끄기';
    const leaveItem: RoomMenuItem = { label: '나가기', danger: true, onSelect: () => void leave(open) };
    if (open.kind === 'group') {
      const items: RoomMenuItem[] = [];
      if (open.serverMuted !== null) items.push({ label: muteLabel, onSelect: choose(() => void serverMute(roomId)) });
      items.push(leaveItem);
      return items;
    }
    return [
      { label: prefs.pinned.includes(roomId) ? '고정 해제' : '고정', onSelect: choose(() => togglePinned(roomId)) },
      {
        label: muteLabel,
        // Without a mute state from the service the mute stays on this computer.
        onSelect: choose(() => (open.serverMuted === null ? toggleMuted(roomId) : void serverMute(roomId))),
      },
      {
        label: '숨기기',
        onSelect: choose(() => void serverCall(roomId, () => chatApiClient.hideDmRoom(token, roomId))),
      },
      leaveItem,
    ];
  };

  const onRowContextMenu = (row: RoomSummary, event: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    const kind = rowKind(row);
    if (kind === 'global' || busy.has(row.roomId)) return;
    setMenu({ kind, roomId: row.roomId, x: event.clientX, y: event.clientY, serverMuted: rowMuteState(row) });
  };

  const now = Date.now();
  let body: JSX.Element | null;
  if (phase === 'error') {
    body = (
      <div class="lm-list-empty" role="alert">
        <p class="lm-list-empty__title">채팅 목록을 불러오지 못했어요</p>
        <button type="button" class="lm-list__retry" onClick={onRetry}>
          다시 시도
        </button>
      </div>
    );
  } else if (phase === 'loading' && rows.length === 0) {
    body = <p class="lm-list-empty">불러오는 중…</p>;
  } else {
    const shown = pinnedFirst(rows, prefs.pinned);
    const canStop = (row: RoomSummary) => !busy.has(row.roomId);
    const stopRoom =
      shown.find((row) => row.roomId === activeRoom && canStop(row))?.roomId ?? shown.find(canStop)?.roomId ?? null;
    body = (
      // The explicit role keeps the list (and its count) for screen readers: this web view drops it
      // from a list drawn without bullets.
      <ul
        class="lm-list__items"
        role="list"
        aria-label="채팅방 목록"
        onKeyDown={(event) => {
          if (moveRowFocus(event.currentTarget, event)) event.preventDefault();
        }}
        onFocusIn={(event) => {
          const room = roomOfRow(event.target);
          if (room !== null) setActiveRoom(room);
        }}
      >
        {shown.map((row) => {
          const kind = rowKind(row);
          return (
            <ChatListRow
              key={row.roomId}
              row={row}
              timeLabel={roomTimeLabel(row.lastMessage?.created_at, now)}
              pinned={kind === 'dm' && prefs.pinned.includes(row.roomId)}
              muted={kind !== 'global' && isRoomMuted(row.roomId)}
              busy={busy.has(row.roomId)}
              tabStop={row.roomId === stopRoom}
              draft={props.draftRooms?.has(row.roomId) === true}
              open={props.openRoomId === row.roomId}
              onOpen={onOpen}
              onContextMenu={onRowContextMenu}
            />
          );
        })}
      </ul>
    );
  }

  let menuView: JSX.Element | null = null;
  if (menu) {
    const items = menuItems(menu);
    const height = menu.kind === 'dm' ? DM_MENU_HEIGHT : GROUP_MENU_ITEM_HEIGHT * items.length;
    menuView = (
      <RoomMenu
        key={`${menu.roomId}@${menu.x},${menu.y}`}
        x={menu.x}
        y={menu.y}
        height={height}
        items={items}
        onClose={() => setMenu(null)}
      />
    );
  }

  return (
    <section class="lm-list">
      <header class="lm-list__head">
        <h1 class="lm-list__title">채팅</h1>
        {onNewDm && (
          <button type="button" class="lm-list__btn" aria-label="새 대화" title="새 대화" onClick={onNewDm}>
            <Icon name="message-circle-plus" size={16} />
          </button>
        )}
        <button type="button" class="lm-list__btn" data-opens="search" aria-label="채팅 검색" title="채팅 검색" onClick={onOpenSearch}>
          <Icon name="search" size={16} />
        </button>
        <button
          type="button"
          class={settingsOpen ? 'lm-list__btn lm-list__btn--on' : 'lm-list__btn'}
          aria-label="설정"
          title="설정"
          // Said in words: this web view turns a button with a popup into a combo box.
          aria-describedby="lm-list-settings-hint"
          aria-expanded={settingsOpen}
          onClick={onToggleSettings}
        >
          <Icon name="settings" size={16} />
        </button>
        <span id="lm-list-settings-hint" hidden>
          {SETTINGS_HINT_TEXT}
        </span>
      </header>
      {body}
      {menuView}
    </section>
  );
}
