// The place where the room's overlays are shown. The message menu, the report dialog and the
// media viewers receive here everything the room hands them.

import { useEffect } from 'preact/hooks';
import type { ChatMessage } from '../../services/wire';
import { ImageLightbox, VideoPlayer } from '../viewers';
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

export function RoomOverlays(props: RoomOverlaysProps) {
  const { state, dispatch, isDm, resolveVideoUrl } = props;
  return (
    <>
      {state.menu && <MenuStandIn props={props} />}
      {state.lightboxUrl !== null && (
        <ImageLightbox images={[{ url: state.lightboxUrl, alt: '첨부 이미지 확대' }]} onClose={() => dispatch({ type: 'closeImage' })} />
      )}
      {state.videoPath !== null && (
        <VideoPlayer
          key={state.videoPath}
          path={state.videoPath}
          resolveUrl={resolveVideoUrl}
          saveAllowed={isDm}
          onClose={() => dispatch({ type: 'closeVideo' })}
        />
      )}
    </>
  );
}
