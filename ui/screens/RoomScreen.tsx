// One room on screen: the header, the message list with its window, the composer and the
// overlays opened from messages. It ties the chat engine together for one room: the live
// connection, the room's notifier, signed media, the window with its jumps and search, and the
// read state. Mounted afresh for every visit; everything here ends with it.

import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { Composer } from '../engine/composer/Composer';
import { forgetAllDrafts } from '../engine/drafts/useRoomDraft';
import { isNumericSeq } from '../engine/firstUnreadSeq';
import { removeMessageBySeq } from '../engine/messageWindow';
import { applyReaction } from '../engine/reactions';
import { MessageList } from '../engine/room/MessageList';
import type { RoomWindow } from '../engine/room/RoomWindow';
import { RoomSearchBar } from '../engine/room/RoomSearchBar';
import { searchBarProps, useRoomWindow, windowListProps } from '../engine/room/useRoomWindow';
import { roomIdParam, roomKindOf } from '../engine/roomKey';
import { SignedMediaCache } from '../engine/SignedMediaCache';
import { SYSTEM_SENDER_ID } from '../engine/systemMessage';
import { useSignedMediaRefresh } from '../engine/useSignedMediaRefresh';
import { useOpenRoomWatcher, type OpenRoomWatcherHost } from '../engine/watchers/useOpenRoomWatcher';
import type { ConnectionStatus } from '../engine/watchers/OpenRoomWatcher';
import { useAuth } from '../services/AuthProvider';
import { useSessionConnection } from '../services/sessionConnection';
import { chatApiClient, type ChatApiClient } from '../services/ChatApiClient';
import { hideMainWindow } from '../services/notify/mainWindow';
import { LiveRegion } from './LiveRegion';
import { announce } from '../services/announce';
import { newMessagesAnnouncement, roomEntryAnnouncement } from './room/roomAnnouncements';
import { askInWebView, type ConfirmAsk } from './actions/deleteMessage';
import { MessageNotifier, type NotifyOptions } from '../services/notify/MessageNotifier';
import type { ChatMessage, MemberProfile, MessagePage, RoomKey } from '../services/wire';
import { NOT_MEMBER_TEXT, useNotMemberGuard } from './room/notMember';
import { RoomHeader } from './room/RoomHeader';
import { RoomOverlays } from './room/RoomOverlays';
import { isOverlayOpen, NO_OVERLAY, roomOverlayReducer } from './room/roomOverlays';
import { RoomSkeleton } from './room/RoomSkeleton';
import { toggleReaction } from './room/toggleReaction';
import { useFirstLoad } from './room/useFirstLoad';
import { useRoomCache, type RoomCache } from './room/useRoomCache';
import { useOutbox, useRoomOutbox } from '../engine/outbox/OutboxContext';
import { PendingMessages } from '../engine/outbox/PendingMessages';
import { useReadState } from './room/useReadState';
import { useRoomKeys } from './room/useRoomKeys';
import { useRoomToast } from './room/useRoomToast';
import { useWindowAttention } from './room/useWindowAttention';

export const LOAD_ERROR_TEXT = '메시지를 불러오지 못했어요.';
// Drafts go with the session, so the member is asked first.
export const LOGOUT_CONFIRM_TEXT = '로그아웃할까요? 임시 저장된 글도 지워져요.';

export type RoomApi = Pick<
  ChatApiClient,
  | 'getChatMessages'
  | 'searchChatMessages'
  | 'setChatLastRead'
  | 'getChatUnread'
  | 'getChatReadCounts'
  | 'signChatMedia'
  | 'toggleChatReaction'
  | 'sendChatMessage'
  | 'getChatMentionSuggestions'
>;

export interface RoomNotifier {
  start(): void;
  stop(): void;
  seedWatermark(seq: number): void;
  notify(messages: readonly ChatMessage[], options?: NotifyOptions): void;
}

/** What the room stands on; tests hand in their own. */
export interface RoomServices {
  api: RoomApi;
  useWatcher: (host: OpenRoomWatcherHost) => ConnectionStatus;
  createNotifier: (selfUserId: string) => RoomNotifier;
  hideMainWindow: () => unknown;
  cache?: RoomCache;
  /** The native OK/Cancel question, as for the other destructive actions. */
  confirm: ConfirmAsk;
  /** Tells the screen reader without moving focus. */
  announce: (text: string) => unknown;
}

const defaultServices: RoomServices = {
  api: chatApiClient,
  useWatcher: useOpenRoomWatcher,
  createNotifier: (selfUserId) => new MessageNotifier(selfUserId),
  hideMainWindow,
  confirm: askInWebView,
  announce,
};

export interface RoomScreenProps {
  profile: MemberProfile;
  token: string;
  roomId: RoomKey;
  title: string;
  peerNickname?: string | undefined;
  initialJumpSeq?: number | undefined;
  onBack: () => void;
  /** The other rooms' unread count as shown on the back button, or none. */
  backBadge?: string | null | undefined;
  /** Live messages arrived: the unread counter should look again. */
  onBadgeRefresh: () => void;
  /** A read report succeeded. */
  onReadReported: () => void;
  /** Called once when the member turns out not to belong to this group room. */
  onNotMember: () => void;
  onStartDm?: ((userId: string, nickname: string) => void) | undefined;
  services?: Partial<RoomServices> | undefined;
}

function highestSeq(page: MessagePage | null | undefined): number {
  let top = 0;
  for (const message of Array.isArray(page?.items) ? page.items : []) {
    if (isNumericSeq(message.seq) && message.seq > top) top = message.seq;
  }
  return top;
}

export function RoomScreen(props: RoomScreenProps) {
  const { profile, token, roomId, title, backBadge, initialJumpSeq, onStartDm } = props;
  // Fixed for the life of the screen, like the room itself.
  const [services] = useState<RoomServices>(() => ({ ...defaultServices, ...props.services }));
  const { api } = services;
  const auth = useAuth();
  const kind = roomKindOf(roomId);
  const isDm = kind === 'dm';
  const myId = profile.user_id;

  // Callbacks of the host are read when they are needed, not when something was set up.
  const latest = useRef(props);
  latest.current = props;

  const guard = useNotMemberGuard(kind === 'group', () => latest.current.onNotMember());
  const check = guard.check;
  const [toast, showToast] = useRoomToast();
  const [overlays, dispatchOverlay] = useReducer(roomOverlayReducer, NO_OVERLAY);
  const [replyTarget, setReplyTarget] = useState<ChatMessage | null>(null);
  const [loggingOut, setLoggingOut] = useState(false);
  const attention = useWindowAttention();
  const attentionNow = useRef(attention);
  attentionNow.current = attention;

  // The room's name is said on entry; focus goes to the composer, which says only itself.
  useEffect(() => {
    void services.announce(roomEntryAnnouncement(kind, title));
    // Once per visit: the screen is mounted anew for every room.
  }, []);

  const [notifier] = useState(() => services.createNotifier(myId));
  useEffect(() => {
    notifier.start();
    return () => notifier.stop();
  }, [notifier]);
  const notifyOptions = useCallback((): NotifyOptions => (kind === 'group' ? { roomTitle: title } : {}), [kind, title]);

  // ---- first load and the live connection ----

  // The first load feeds the window, and the window's initial jump waits for the first load.
  const windowRef = useRef<RoomWindow | null>(null);
  const keptRef = useRef<Promise<readonly ChatMessage[] | null>>(Promise.resolve(null));
  const firstLoad = useFirstLoad({
    api,
    token,
    roomId,
    myId,
    applyPage: (page) => {
      windowRef.current?.applyFirstPage(page);
      // Messages already on screen never raise a desktop notification.
      notifier.seedWatermark(highestSeq(page));
    },
    // The room opened on kept messages catches up from them; what it brings was not seen yet but
    // is shown as the room's state on entry, so it raises no notification either.
    cached: () => keptRef.current,
    applyCatchUp: (items) => {
      const roomWindowNow = windowRef.current;
      if (!roomWindowNow?.applyCatchUp(items)) return false;
      notifier.seedWatermark(roomWindowNow.state.liveWatermark);
      return true;
    },
    check,
  });
  const { state: windowState, roomWindow } = useRoomWindow({
    api,
    roomId,
    token,
    onFailure: check,
    showToast,
    firstLoadSettled: firstLoad.settled,
    initialJumpSeq,
  });
  windowRef.current = roomWindow;
  keptRef.current = useRoomCache(myId, roomId, roomWindow, services.cache);
  const { messages } = windowState;
  const empty = messages.length === 0;
  const { clearLoadError } = firstLoad;
  useEffect(() => {
    if (!empty) clearLoadError();
  }, [empty, clearLoadError]);

  const removeMessage = useCallback(
    (seq: number) => {
      roomWindow.updateMessages((list) => removeMessageBySeq(list, seq));
      setReplyTarget((target) => (target && target.seq === seq ? null : target));
    },
    [roomWindow],
  );

  const connection = useSessionConnection();
  const status = services.useWatcher({
    token,
    roomId,
    epoch: connection.epoch,
    // Before the first page there is nothing to catch up from; while anchored live messages wait.
    liveWatermark: () => roomWindow.drainCursor() ?? 0,
    isAnchored: () => roomWindow.drainCursor() === null,
    // A room whose first page failed (even if a sent message shows since) takes news by asking
    // for the newest page again.
    onDrainSkipped: () => {
      if (firstLoad.settled && roomWindow.state.mode === 'live' && roomWindow.drainCursor() === null) {
        firstLoad.retry();
      }
    },
    onMessages: (batch) => {
      const held = roomWindow.state.messages;
      if (!roomWindow.mergeLive(batch) || batch.length === 0) return;
      notifier.notify(batch, notifyOptions());
      latest.current.onBadgeRefresh();
      // Away from the window the desktop notification tells instead.
      const line = attentionNow.current.focused ? newMessagesAnnouncement(batch, held, myId, isDm) : null;
      if (line) void services.announce(line);
    },
    onReaction: (messageId, count) => roomWindow.updateMessages((list) => applyReaction(list, messageId, count)),
    onModerated: (event) => removeMessage(event.seq),
    onSessionExpired: (expired) => void auth.expireSession(expired),
  });

  // ---- read state and media ----

  const readState = useReadState({
    api,
    token,
    roomId,
    myId,
    messages,
    firstLoadSettled: firstLoad.settled,
    attention,
    onReadReported: () => latest.current.onReadReported(),
    onFailure: check,
  });

  const mediaCache = useMemo(
    () => new SignedMediaCache((paths) => api.signChatMedia(latest.current.token, paths, roomIdParam(roomId))),
    [api, roomId],
  );
  const mediaVersion = useSignedMediaRefresh(mediaCache, messages);
  const getUrl = useCallback((path: string) => mediaCache.getUrl(path), [mediaCache]);
  const getThumbUrl = useCallback((path: string) => mediaCache.getThumbUrl(path), [mediaCache]);

  const resolveVideoUrl = useCallback(
    async (path: string): Promise<string | null> => {
      try {
        const answer = await api.signChatMedia(latest.current.token, [path], roomIdParam(roomId));
        const url = Array.isArray(answer?.urls) ? answer.urls[0] : null;
        return typeof url === 'string' && url !== '' ? url : null;
      } catch (error) {
        check(error);
        return null;
      }
    },
    [api, roomId, check],
  );

  // ---- handlers of the list and the overlays ----

  const applyReactionState = useCallback(
    (messageId: string, count: number, reacted: boolean) =>
      roomWindow.updateMessages((list) => applyReaction(list, messageId, count, reacted)),
    [roomWindow],
  );

  const onToggleReaction = useCallback(
    (message: ChatMessage) =>
      void toggleReaction(
        { api, token: latest.current.token, apply: applyReactionState, notice: showToast, onRoomError: check },
        message,
      ),
    [api, applyReactionState, showToast, check],
  );

  // Rows re-render when their handlers change: this one changes only when DMs come or go.
  const dmAvailable = Boolean(onStartDm);
  const onMention = useMemo(() => {
    if (!dmAvailable) return undefined;
    return (userId: string, nickname: string) => {
      if (!userId || userId === myId || userId === SYSTEM_SENDER_ID) return;
      latest.current.onStartDm?.(userId, nickname);
    };
  }, [dmAvailable, myId]);

  // Steady handlers: a row re-renders whenever one of its handlers is a new function.
  const onContextMenu = useCallback(
    (message: ChatMessage, position: { x: number; y: number }) => dispatchOverlay({ type: 'openMenu', message, position }),
    [],
  );
  const onImageClick = useCallback((url: string) => dispatchOverlay({ type: 'openImage', url }), []);
  const onVideoClick = useCallback((path: string) => dispatchOverlay({ type: 'openVideo', path }), []);

  const onSent = useCallback(
    (message: ChatMessage) => {
      roomWindow.mergeSent(message);
      setReplyTarget(null);
    },
    [roomWindow],
  );

  // Messages that waited for the connection join the room as they are accepted.
  const outbox = useOutbox();
  const pending = useRoomOutbox(outbox, roomId);
  useEffect(
    () =>
      outbox?.onSent((message) => {
        if (message.room_id === roomId) roomWindow.mergeSent(message);
      }),
    [outbox, roomId, roomWindow],
  );

  // A second press while asking, or before the button re-renders as disabled, must not log out
  // twice.
  const loggingOutNow = useRef(false);
  const logout = async () => {
    if (loggingOutNow.current) return;
    loggingOutNow.current = true;
    if (!(await services.confirm(LOGOUT_CONFIRM_TEXT))) {
      loggingOutNow.current = false;
      return;
    }
    setLoggingOut(true);
    forgetAllDrafts();
    void auth.logout();
  };

  // ---- keys ----

  const overlayOpen = isOverlayOpen(overlays);
  useRoomKeys(
    { searchOpen: windowState.search.open, overlayOpen, replyOpen: replyTarget !== null },
    {
      onBack: () => latest.current.onBack(),
      closeReply: () => setReplyTarget(null),
      closeSearch: roomWindow.closeSearch,
      openSearch: roomWindow.openSearch,
      hideWindow: () => void services.hideMainWindow(),
    },
  );

  // ---- layout ----

  const { search } = windowState;
  const showSkeleton = !firstLoad.settled && empty && !firstLoad.loadError;

  return (
    // A viewer covers the whole window; the list's scroll bar would still be painted over it.
    <div class={overlays.lightboxUrl !== null || overlays.videoPath !== null ? 'lm-chatroom lm-chatroom--viewer' : 'lm-chatroom'}>
      <RoomHeader
        title={title}
        nickname={profile.nickname}
        backBadge={backBadge}
        status={status}
        loggingOut={loggingOut}
        onBack={() => latest.current.onBack()}
        onSearch={roomWindow.openSearch}
        onLogout={() => void logout()}
      />
      {search.open && <RoomSearchBar {...searchBarProps(windowState, roomWindow)} />}
      {windowState.jumpBusy && <div class="chat-jump-loading" role="status" aria-label="메시지 불러오는 중" />}
      {guard.notMember ? (
        <div class="chat-load-error" role="alert">
          {NOT_MEMBER_TEXT}
        </div>
      ) : (
        firstLoad.loadError &&
        empty && (
          <div class="chat-load-error" role="alert">
            {LOAD_ERROR_TEXT}
            <button type="button" class="chat-load-error__retry" onClick={firstLoad.retry}>
              다시 시도
            </button>
          </div>
        )
      )}
      {showSkeleton ? (
        <RoomSkeleton />
      ) : (
        <MessageList
          {...windowListProps(windowState, roomWindow)}
          myId={myId}
          readCounts={readState.readCounts}
          readMode={readState.readMode}
          isDmRoom={isDm}
          onMention={onMention}
          getUrl={getUrl}
          getThumbUrl={getThumbUrl}
          mediaVersion={mediaVersion}
          anchorSeq={firstLoad.anchor}
          anchorReady={firstLoad.settled}
          onViewportChange={readState.onViewportChange}
          onContextMenu={onContextMenu}
          onToggleReaction={onToggleReaction}
          onImageClick={onImageClick}
          onVideoClick={onVideoClick}
        />
      )}
      <PendingMessages outbox={outbox} items={pending} />
      {!guard.notMember && (
        <Composer
          roomId={roomId}
          token={token}
          profile={profile}
          replyTarget={replyTarget}
          onSent={onSent}
          onClearReply={() => setReplyTarget(null)}
          onRestoreReply={setReplyTarget}
          onNotMember={kind === 'group' ? guard.markNotMember : undefined}
          api={api}
        />
      )}
      <RoomOverlays
        state={overlays}
        dispatch={dispatchOverlay}
        token={token}
        myId={myId}
        isDm={isDm}
        onReply={setReplyTarget}
        onReacted={(messageId, answer) => applyReactionState(messageId, answer.count, answer.reacted)}
        onDeleted={removeMessage}
        onNotice={showToast}
        onRoomError={check}
        onStartDm={onStartDm}
        resolveVideoUrl={resolveVideoUrl}
      />
      {windowState.mode === 'anchored' && (
        <button type="button" class="lm-golive" onClick={() => void roomWindow.goLive()}>
          최신으로
        </button>
      )}
      {toast && (
        <div class="lm-toast" aria-hidden="true">
          {toast}
        </div>
      )}
      <LiveRegion text={toast} />
    </div>
  );
}
