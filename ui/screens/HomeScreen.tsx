// The signed-in frame: switches between the chat list, the search screen and a room, hosts the
// settings popover, the new-DM sheet and the home notice, and runs the app-wide watchers.

import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { ChatListScreen } from './ChatListScreen';
import { ChatSearchScreen, NewDmSheet, preloadScreens, RoomScreen, SettingsPanel } from './lazyScreens';
import { useRoomListLoader } from './chatList/RoomListLoader';
import { backBadgeText, otherRoomsUnread } from './home/backBadge';
import {
  homeReducer,
  INITIAL_HOME_STATE,
  isRoomView,
  roomInstanceKey,
  roomKeyOf,
  roomTitle,
  type DmSelection,
  type OpenTarget,
} from './home/homeView';
import { openDmForUser } from './home/openDmForUser';
import { QuickSwitcher } from './switcher/QuickSwitcher';
import { switcherKeyOf } from './switcher/switcherKeys';
import { nextUnreadRoom } from '../engine/switcher/nextUnreadRoom';
import { useDraftRooms } from '../engine/drafts/useRoomDraft';
import { SettingsPopover } from './home/SettingsPopover';
import { LiveRegion } from './LiveRegion';
import { useRoomListWatcher } from '../engine/watchers/useRoomListWatcher';
import { useUnreadCounter } from '../engine/watchers/useUnreadCounter';
import { hideMainWindow, MessageNotifier, PresenceReporter } from '../services/notify';
import type { MemberProfile, RoomSummary } from '../services/wire';

export const NO_OTHER_UNREAD_TEXT = '안 읽은 메시지가 있는 다른 대화방이 없어요';

export interface HomeScreenProps {
  profile: MemberProfile;
  token: string;
  onSessionExpired(token: string): void;
  /** A notice about the session (a refused login link), shown as the home notice. */
  sessionNotice?: { text: string } | null;
}

export function HomeScreen({ profile, token, onSessionExpired, sessionNotice = null }: HomeScreenProps) {
  const [state, dispatch] = useReducer(homeReducer, INITIAL_HOME_STATE);
  useEffect(() => {
    if (sessionNotice !== null) dispatch({ type: 'notice', text: sessionNotice.text });
  }, [sessionNotice]);
  const { view, settingsOpen, newDmOpen, notice } = state;
  const listShown = view.kind === 'list';
  const visibleRoom = roomKeyOf(view);
  const dmAvailable = !state.dmsDisabled;

  // The room, search, sheet and settings chunks load while the list is on screen.
  useEffect(preloadScreens, []);

  const draftRooms = useDraftRooms(profile.user_id);
  const unread = useUnreadCounter(token);
  const refreshUnread = unread.refresh;
  const loader = useRoomListLoader(token, listShown, () => void refreshUnread());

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
  const latest = useRef({ onSessionExpired, token, roomVisit: state.roomVisit, rows: loader.rows, visibleRoom });
  latest.current = { onSessionExpired, token, roomVisit: state.roomVisit, rows: loader.rows, visibleRoom };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = switcherKeyOf(event);
      if (key === null) return;
      event.preventDefault();
      if (key === 'openSwitcher') {
        // The popover would take the switcher's Escape first.
        dispatch({ type: 'closeSettings' });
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

  useEffect(() => {
    if (!listShown || settingsOpen || newDmOpen || switcherOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') void hideMainWindow();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [listShown, settingsOpen, newDmOpen, switcherOpen]);

  // Leaving search for the list: focus goes back to the button that opened it (the list was
  // mounted anew, so the old button is gone).
  const shownKind = useRef(view.kind);
  useLayoutEffect(() => {
    const was = shownKind.current;
    shownKind.current = view.kind;
    if (was === 'search' && view.kind === 'list') {
      document.querySelector<HTMLElement>('.lm-list__btn[data-opens="search"]')?.focus();
    }
  }, [view.kind]);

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
        // Once the refreshed totals are in, they no longer count the open room.
        void refreshUnread().then(() => dispatch({ type: 'readSettled', roomVisit: visit }));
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

  let body: JSX.Element;
  if (isRoomView(view)) {
    const key = roomKeyOf(view)!;
    const rowUnread = loader.rows.find((row) => row.roomId === key)?.unreadCount ?? 0;
    const badge = backBadgeText(
      otherRoomsUnread({
        unread: unread.unread,
        dmUnread: unread.dmUnread,
        groupUnread: unread.groupUnread,
        roomKind: view.kind,
        rowUnread,
        readSettled: state.readSettled,
      }),
    );
    body = (
      <RoomScreen
        key={roomInstanceKey(view)!}
        profile={profile}
        token={token}
        roomId={key}
        title={roomTitle(view)}
        peerNickname={view.kind === 'dm' ? view.peerNickname : undefined}
        initialJumpSeq={view.jumpSeq}
        onBack={actions.back}
        backBadge={badge}
        onBadgeRefresh={actions.badgeRefresh}
        onReadReported={actions.readReported}
        onNotMember={actions.notMember}
        onStartDm={dmAvailable ? actions.startDm : undefined}
      />
    );
  } else if (view.kind === 'search') {
    body = (
      <ChatSearchScreen
        token={token}
        onBack={actions.searchBack}
        onOpenRoom={actions.openTarget}
        onOpenMessage={actions.openTarget}
      />
    );
  } else {
    body = (
      <ChatListScreen
        token={token}
        phase={loader.phase}
        rows={loader.rows}
        onOpen={actions.openRow}
        onNewDm={dmAvailable ? actions.openNewDm : undefined}
        onOpenSearch={actions.openSearch}
        settingsOpen={settingsOpen}
        onToggleSettings={actions.toggleSettings}
        onRetry={loader.refresh}
        onChanged={loader.refresh}
        onNotice={actions.setNotice}
        draftRooms={draftRooms}
      />
    );
  }

  return (
    <main class="lm-home">
      {settingsOpen && (
        <SettingsPopover onClose={actions.closeSettings}>
          <SettingsPanel onClose={actions.closeSettings} />
        </SettingsPopover>
      )}
      <div class="lm-home__body">{body}</div>
      {newDmOpen && (
        <NewDmSheet token={token} onClose={actions.closeNewDm} onOpened={actions.dmOpened} onNotice={actions.setNotice} />
      )}
      {switcherOpen && (
        <QuickSwitcher
          rows={loader.rows}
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
  );
}
