// The place where the room's overlays are shown. The message menu, the report dialog and the
// media viewers receive here everything the room hands them; until the full versions exist, the
// stand-ins below keep each overlay usable and closable.

import { useEffect, useState } from 'preact/hooks';
import type { ChatMessage } from '../../services/wire';
import type { RoomOverlayAction, RoomOverlayState } from './roomOverlays';

export interface RoomOverlaysProps {
  state: RoomOverlayState;
  dispatch: (action: RoomOverlayAction) => void;
  token: string;
  myId: string;
  isDm: boolean;
  onReply: (message: ChatMessage) => void;
  /** Applies a reaction answer (`count`, `reacted`) to the message with that id. */
  onReacted: (messageId: string, state: { count: number; reacted: boolean }) => void;
  /** Removes the message with that `seq` (and the reply target when it was that message). */
  onDeleted: (seq: number) => void;
  /** The room toast. */
  onNotice: (text: string) => void;
  /** The room's failure check. */
  onRoomError: (error: unknown) => void;
  onStartDm?: ((userId: string, nickname: string) => void) | undefined;
  /** A playable address for a video's storage path, signed at the moment it opens. */
  resolveVideoUrl: (path: string) => Promise<string | null>;
}

function useEscape(close: () => void): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [close]);
}

function MenuStandIn({ props }: { props: RoomOverlaysProps }) {
  const { state, dispatch, onReply } = props;
  const menu = state.menu!;
  const close = () => dispatch({ type: 'closeMenu' });
  useEscape(close);
  const left = Math.max(8, Math.min(menu.position.x, window.innerWidth - 168));
  const top = Math.max(8, Math.min(menu.position.y, window.innerHeight - 232));
  return (
    <>
      <div class="lm-dialog-backdrop" style={{ background: 'transparent' }} onMouseDown={close} />
      <div class="msg-menu" role="menu" aria-label="메시지 메뉴" style={{ left, top }}>
        <button
          type="button"
          class="msg-menu__item"
          role="menuitem"
          onClick={() => {
            close();
            onReply(menu.message);
          }}
        >
          답장
        </button>
      </div>
    </>
  );
}

function LightboxStandIn({ url, close }: { url: string; close: () => void }) {
  useEscape(close);
  return (
    <div class="lm-lightbox" role="dialog" aria-modal="true" aria-label="이미지 크게 보기" tabIndex={-1} onClick={close}>
      <img class="lm-lightbox__img" src={url} alt="첨부 이미지 확대" decoding="async" />
      <button type="button" class="lm-lightbox__close" aria-label="닫기" onClick={close}>
        ×
      </button>
    </div>
  );
}

function VideoStandIn(props: { path: string; saveAllowed: boolean; resolve: RoomOverlaysProps['resolveVideoUrl']; close: () => void }) {
  const { path, saveAllowed, resolve, close } = props;
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEscape(close);
  useEffect(() => {
    let current = true;
    resolve(path).then(
      (answer) => current && setUrl(answer || null),
      () => current && setUrl(null),
    );
    return () => {
      current = false;
    };
  }, [path, resolve]);
  return (
    <div class="lm-video-player" role="dialog" aria-modal="true" aria-label="동영상 재생" tabIndex={-1} onClick={close}>
      {url === undefined && (
        <p class="lm-video-player__loading" role="status" aria-label="동영상 불러오는 중">
          불러오는 중…
        </p>
      )}
      {url === null && (
        <p class="lm-video-player__failure" role="alert">
          동영상을 재생하지 못했어요.
        </p>
      )}
      {url && (
        <video
          class="lm-video-player__video"
          src={url}
          controls
          autoplay
          playsInline
          {...(saveAllowed ? {} : { controlsList: 'nodownload', onContextMenu: (e: Event) => e.preventDefault() })}
          onClick={(e) => e.stopPropagation()}
        />
      )}
      <button type="button" class="lm-video-player__close" aria-label="닫기" onClick={close}>
        ×
      </button>
    </div>
  );
}

export function RoomOverlays(props: RoomOverlaysProps) {
  const { state, dispatch, isDm, resolveVideoUrl } = props;
  return (
    <>
      {state.menu && <MenuStandIn props={props} />}
      {state.lightboxUrl !== null && <LightboxStandIn url={state.lightboxUrl} close={() => dispatch({ type: 'closeImage' })} />}
      {state.videoPath !== null && (
        <VideoStandIn
          key={state.videoPath}
          path={state.videoPath}
          saveAllowed={isDm}
          resolve={resolveVideoUrl}
          close={() => dispatch({ type: 'closeVideo' })}
        />
      )}
    </>
  );
}
