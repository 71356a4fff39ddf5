// The place where the room's overlays are shown. The message menu, the report dialog and the
// media viewers receive here everything the room hands them.

import { MessageMenu, ReportDialog } from '../actions';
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

export function RoomOverlays(props: RoomOverlaysProps) {
  const { state, dispatch, isDm, resolveVideoUrl, token, myId, onNotice, onRoomError } = props;
  return (
    <>
      {state.menu && (
        <MessageMenu
          message={state.menu.message}
          position={state.menu.position}
          isOwn={state.menu.message.sender_id === myId}
          token={token}
          onClose={() => dispatch({ type: 'closeMenu' })}
          onReply={props.onReply}
          onReacted={props.onReacted}
          onDeleted={props.onDeleted}
          onReport={(message) => dispatch({ type: 'openReport', message })}
          onNotice={onNotice}
          onRoomError={onRoomError}
          onStartDm={props.onStartDm}
        />
      )}
      {state.reportTarget && (
        <ReportDialog
          message={state.reportTarget}
          token={token}
          onClose={() => dispatch({ type: 'closeReport' })}
          onDone={onNotice}
          onRoomError={onRoomError}
        />
      )}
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
