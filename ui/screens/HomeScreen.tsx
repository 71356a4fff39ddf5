// The signed-in frame: switches between the chat list, the search screen and a room, hosts the
// settings popover, the new-DM sheet and the home notice, and runs the app-wide watchers. A wide
// window shows the list (or the search screen) and the open room side by side.

import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { ChatListScreen } from './ChatListScreen';
import { ChatSearchScreen, NewDmSheet, preloadScreens, RoomScreen, SettingsPanel } from './lazyScreens';
import { useRoomListLoader } from './chatList/RoomListLoader';
import { focusRoomRow } from './chatList/rowFocus';
import { backBadgeText, otherRoomsUnread } from './home/backBadge';
import {
  homeReducer,
  INITIAL_HOME_STATE,
  listOnScreen,
  roomInstanceKey,
  roomKeyOf,
  roomTitle,
  shownRoomView,
  type DmSelection,
  type OpenTarget,
} from './home/homeView';
import { openDmForUser } from './home/openDmForUser';
import { QuickSwitcher } from './switcher/QuickSwitcher';
import { switcherKeyOf } from './switcher/switcherKeys';
import { nextUnreadRoom } from '../engine/switcher/nextUnreadRoom';
import { useDraftRooms } from '../engine/drafts/useRoomDraft';
import { SettingsPopover } from './home/SettingsPopover';
import { rowsAsShown } from './home/shownRows';
import { useWideLayout } from './home/useWideLayout';
import { ListPaneSeparator } from './home/ListPaneSeparator';
import { getListPaneWidth, setListPaneWidth } from '../services/ListPaneWidth';
import { LiveRegion } from './LiveRegion';
import { useRoomListWatcher } from '../engine/watchers/useRoomListWatcher';
import { useUnreadCounter } from '../engine/watchers/useUnreadCounter';
import { hideMainWindow, MessageNotifier, PresenceReporter } from '../services/notify';
import { useSessionConnection } from '../services/sessionConnection';
import { OfflineNote } from './home/OfflineNote';
import { OutboxContext, useMemberOutbox } from '../engine/outbox/OutboxContext';
import type { MemberProfile, RoomSummary } from '../services/wire';

export const NO_OTHER_UNREAD_TEXT = '안 읽은 메시지가 있는 다른 대화방이 없어요';
export const NO_ROOM_OPEN_TEXT = '왼쪽 목록에서 대화방을 골라 주세요';

export interface HomeScreenProps {
  profile: MemberProfile;
  token: string;
  onSessionExpired(token: string): void;
  /** A notice about the session (a refused login link), shown as the home notice. */
  sessionNotice?: { text: string } | null;
}

/** The connection came back: the list and the unread totals are asked for again at once. */
function useConnectionBack(epoch: number, reloadList: () => void, refreshUnread: () => Promise<unknown>): void {
  const seen = useRef(epoch);
  useEffect(() => {
    if (epoch === seen.current) return;
    seen.current = epoch;
    reloadList();
    void refreshUnread();
  }, [epoch, reloadList, refreshUnread]);
}

export function HomeScreen({ profile, token, onSessionExpired, sessionNotice = null }: HomeScreenProps) {
  const [state, dispatch] = useReducer(homeReducer, INITIAL_HOME_STATE);
  useEffect(() => {
    if (sessionNotice !== null) dispatch({ type: 'notice', text: sessionNotice.text });
  }, [sessionNotice]);
  const { view, settingsOpen, newDmOpen, notice } = state;
  const homeRef = useRef<HTMLElement>(null);
  const wide = useWideLayout(homeRef);
  // Followed live while the edge is dragged; kept once the member lets go.
  const [listPaneWidth, setLivePaneWidth] = useState(getListPaneWidth);
  useLayoutEffect(() => dispatch({ type: 'layout', wide }), [wide]);
  // The chat list is the whole view (no room on screen): its Escape hides the window, and news
  // anywhere shows in it rather than as a notification while the window has focus.
  const listShown = view.kind === 'list';
  const shownRoom = shownRoomView(state);
  const visibleRoom = shownRoom ? roomKeyOf(shownRoom) : null;
  const dmAvailable = !state.dmsDisabled;

  // The room, search, sheet and settings chunks load while the list is on screen.
  useEffect(preloadScreens, []);

  const draftRooms = useDraftRooms(profile.user_id);
  const unread = useUnreadCounter(token);
  const refreshUnread = unread.refresh;
  const loader = useRoomListLoader(token, profile.user_id, listOnScreen(state), () => void refreshUnread());
  const rows = useMemo(() => rowsAsShown(loader.rows, visibleRoom, state.readSettled), [loader.rows, visibleRoom, state.readSettled]);
  const connection = useSessionConnection();
  useConnectionBack(connection.epoch, loader.refresh, refreshUnread);
  const outbox = useMemberOutbox(token, profile, connection.epoch);

  useEffect(() => {
    if (loader.phase === 'ready') dispatch({ type: 'dmAvailability', dmEnabled: loader.dmEnabled });
  }, [loader.phase, loader.dmEnabled]);

  const [notifier, setNotifier] = useState<MessageNotifier | null>(null);
  useEffect(() => {
    const instance = new MessageNotifier(profile.user_id);
    instance.start();
    setNotifier(instance);
    return () => instance.stop();
  }, [profile.user_id]);

  const [switcherOpen, setSwitcherOpen] = useState(false);
  const overlayOpen = settingsOpen || newDmOpen || switcherOpen;
  const latest = useRef({ onSessionExpired, token, roomVisit: state.roomVisit, rows, visibleRoom, overlayOpen, loader });
  latest.current = { onSessionExpired, token, roomVisit: state.roomVisit, rows, visibleRoom, overlayOpen, loader };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = switcherKeyOf(event);
      if (key === null) return;
      event.preventDefault();
      // The switcher or a room would open behind the sheet or the popover, out of sight.
      if (latest.current.overlayOpen) return;
      if (key === 'openSwitcher') {
        // Its badges come from the list's rows: a room read since the list was last loaded is read there too.
        latest.current.loader.refresh();
        setSwitcherOpen(true);
        return;
      }
      const next = nextUnreadRoom(latest.current.rows, latest.current.visibleRoom);
      if (next) dispatch({ type: 'openRow', row: next });
      else dispatch({ type: 'notice', text: NO_OTHER_UNREAD_TEXT });
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  useRoomListWatcher({
    token,
    userId: profile.user_id,
    visibleRoom,
    listShown,
    notifier,
    onRoomNews: loader.refreshSoon,
    refreshUnread: () => void refreshUnread(),
    onSessionExpired: (expired) => latest.current.onSessionExpired(expired),
    epoch: connection.epoch,
  });

  useEffect(() => {
    const reporter = new PresenceReporter(token);
    reporter.start();
    return () => reporter.stop();
  }, [token]);

  // Escape: the settings popover takes it first; on the list (no popover, no sheet) it hides the
  // window, so the program stays in the tray.
  useEffect(() => {
    if (!settingsOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      dispatch({ type: 'closeSettings' });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [settingsOpen]);

  // The new-DM sheet closes on Escape like the other overlays; the key goes no further (the room
  // beside it would hide the window).
  useEffect(() => {
    if (!newDmOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      dispatch({ type: 'closeNewDm' });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [newDmOpen]);

  useEffect(() => {
    if (!listShown || settingsOpen || newDmOpen || switcherOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      // Taken here, or the web view hands the key back to the window after it is hidden, and the
      // first key typed when it comes back is lost.
      event.preventDefault();
      void hideMainWindow();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [listShown, settingsOpen, newDmOpen, switcherOpen]);

  // Back on the list, focus goes to what led away from it (the list was mounted anew, so the old
  // element is gone): the search button after search, the room's row after a room.
  const shownKind = useRef(view.kind);
  const lastShownRoom = useRef(visibleRoom);
  useLayoutEffect(() => {
    const was = shownKind.current;
    const leftRoom = lastShownRoom.current;
    shownKind.current = view.kind;
    lastShownRoom.current = visibleRoom;
    if (view.kind !== 'list') return;
    if (was === 'search') {
      document.querySelector<HTMLElement>('.lm-list__btn[data-opens="search"]')?.focus();
    } else if (leftRoom !== null) {
      focusRoomRow(leftRoom);
    }
  }, [view.kind, visibleRoom]);

  const actions = useMemo(
    () => ({
      openRow: (row: RoomSummary) => dispatch({ type: 'openRow', row }),
      openSearch: () => dispatch({ type: 'openSearch' }),
      searchBack: () => dispatch({ type: 'searchBack' }),
      openTarget: (target: OpenTarget) => dispatch({ type: 'openTarget', target }),
      openNewDm: () => dispatch({ type: 'openNewDm' }),
      closeNewDm: () => dispatch({ type: 'closeNewDm' }),
      dmOpened: (selection: DmSelection) => dispatch({ type: 'dmOpened', selection }),
      back: () => dispatch({ type: 'back' }),
      notMember: () => dispatch({ type: 'notMember' }),
      setNotice: (text: string) => dispatch({ type: 'notice', text }),
      clearNotice: () => dispatch({ type: 'notice', text: null }),
      toggleSettings: () => dispatch({ type: 'toggleSettings' }),
      closeSettings: () => dispatch({ type: 'closeSettings' }),
      badgeRefresh: () => void refreshUnread(),
      readReported: () => {
        const visit = latest.current.roomVisit;
        // Once the refreshed totals are in, they no longer count the open room; the rows catch up too.
        void refreshUnread().then(() => dispatch({ type: 'readSettled', roomVisit: visit }));
        latest.current.loader.refresh();
      },
      startDm: (userId: string, nickname: string) => {
        void openDmForUser(latest.current.token, userId, nickname).then((result) =>
          dispatch(
            result.ok ? { type: 'dmOpened', selection: result.selection } : { type: 'startDmFailed', message: result.message },
          ),
        );
      },
    }),
    [refreshUnread],
  );

  let roomPane: JSX.Element | null = null;
  if (shownRoom) {
    const key = roomKeyOf(shownRoom)!;
    const rowUnread = loader.rows.find((row) => row.roomId === key)?.unreadCount ?? 0;
    const badge = backBadgeText(
      otherRoomsUnread({
        unread: unread.unread,
        dmUnread: unread.dmUnread,
        groupUnread: unread.groupUnread,
        roomKind: shownRoom.kind,
        rowUnread,
        readSettled: state.readSettled,
      }),
    );
    roomPane = (
      <RoomScreen
        key={roomInstanceKey(shownRoom)!}
        profile={profile}
        token={token}
        roomId={key}
        title={roomTitle(shownRoom)}
        peerNickname={shownRoom.kind === 'dm' ? shownRoom.peerNickname : undefined}
        initialJumpSeq={shownRoom.jumpSeq}
        onBack={actions.back}
        backBadge={badge}
        onBadgeRefresh={actions.badgeRefresh}
        onReadReported={actions.readReported}
        onNotMember={actions.notMember}
        onStartDm={dmAvailable ? actions.startDm : undefined}
      />
    );
  } else if (wide) {
    roomPane = (
      <div class="lm-home__placeholder">
        <p>{NO_ROOM_OPEN_TEXT}</p>
      </div>
    );
  }

  let listPane: JSX.Element | null = null;
  if (view.kind === 'search') {
    listPane = (
      <ChatSearchScreen
        token={token}
        onBack={actions.searchBack}
        onOpenRoom={actions.openTarget}
        onOpenMessage={actions.openTarget}
      />
    );
  } else if (view.kind === 'list' || wide) {
    listPane = (
      <ChatListScreen
        token={token}
        phase={loader.phase}
        rows={rows}
        onOpen={actions.openRow}
        onNewDm={dmAvailable ? actions.openNewDm : undefined}
        onOpenSearch={actions.openSearch}
        settingsOpen={settingsOpen}
        onToggleSettings={actions.toggleSettings}
        onRetry={loader.refresh}
        onChanged={loader.refresh}
        onNotice={actions.setNotice}
        draftRooms={draftRooms}
        openRoomId={visibleRoom}
      />
    );
  }

  return (
    <OutboxContext.Provider value={outbox}>
      <main
        ref={homeRef}
        class={wide ? 'lm-home lm-home--wide' : 'lm-home'}
        style={wide ? `--lm-list-pane-width: ${listPaneWidth}px` : undefined}
      >
        {!connection.online && <OfflineNote />}
        {settingsOpen && (
          <SettingsPopover onClose={actions.closeSettings}>
            <SettingsPanel onClose={actions.closeSettings} />
          </SettingsPopover>
        )}
        {/* Both panes are always there, so a room keeps its screen when the window is resized
            across the breakpoint; in a narrow window they take no box of their own. */}
        <div class="lm-home__body">
          <div class="lm-pane lm-pane--list">{listPane}</div>
          {wide && <ListPaneSeparator width={listPaneWidth} onResize={setLivePaneWidth} onCommit={setListPaneWidth} />}
          <div class="lm-pane lm-pane--room">{roomPane}</div>
        </div>
        {newDmOpen && wide && <div class="lm-sheet-backdrop" aria-hidden="true" />}
        {newDmOpen && (
          <NewDmSheet token={token} onClose={actions.closeNewDm} onOpened={actions.dmOpened} onNotice={actions.setNotice} />
        )}
        {switcherOpen && (
          <QuickSwitcher
            rows={rows}
            onClose={() => setSwitcherOpen(false)}
            onOpen={(row) => {
              setSwitcherOpen(false);
              actions.openRow(row);
            }}
          />
        )}
        {notice !== null && (
          <button type="button" class="lm-toast lm-toast--tap" onClick={actions.clearNotice}>
            {notice}
          </button>
        )}
        <LiveRegion text={notice} />
      </main>
    </OutboxContext.Provider>
  );
}
