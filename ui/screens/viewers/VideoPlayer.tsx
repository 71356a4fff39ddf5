// A message's video played over the whole window. The address is signed when the player opens
// (and again on every retry, since signed addresses expire); a retry continues where playback
// stopped. Saving (the download control, dragging, the context menu) only where it is allowed.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon } from '../Icon';
import { useFocusTrap } from './FocusTrap';
import { mediaGuardProps } from './savePolicy';

export type VideoState = { kind: 'loading' } | { kind: 'ready'; url: string } | { kind: 'failed' } | { kind: 'unsupported' };

export interface VideoPlayerProps {
  /** Storage path of the video. */
  path: string;
  /** A playable address for the path, or none. */
  resolveUrl: (path: string) => Promise<string | null | undefined>;
  saveAllowed: boolean;
  onClose: () => void;
}

export const FAILED_TEXT = '동영상을 재생하지 못했어요.';
export const UNSUPPORTED_TEXT = '이 PC에서는 재생할 수 없는 동영상 형식이에요.';

export function VideoPlayer({ path, resolveUrl, saveAllowed, onClose }: VideoPlayerProps) {
  const container = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const [state, setState] = useState<VideoState>({ kind: 'loading' });
  const [retries, setRetries] = useState(0);
  // Where playback was, in seconds; a fresh element (after a retry) continues from here.
  const position = useRef({ path, seconds: 0 });
  // Whether the shown element has had its metadata and was moved to the remembered position:
  // until then its own position (0) says nothing.
  const resumed = useRef(false);
  // Where playback stood when the first frame loaded without a picture size, while that is still
  // open: the web view may report the frame before the size, so the check waits for playback to
  // move on.
  const sizeCheckFrom = useRef<number | null>(null);

  const latestClose = useRef(onClose);
  latestClose.current = onClose;
  const latestResolve = useRef(resolveUrl);
  latestResolve.current = resolveUrl;

  useFocusTrap(container);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latestClose.current();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  useEffect(() => {
    // Another video starts from its beginning.
    if (position.current.path !== path) position.current = { path, seconds: 0 };
    let current = true;
    resumed.current = false;
    sizeCheckFrom.current = null;
    setState({ kind: 'loading' });
    const settle = (url: string | null | undefined) => {
      if (!current) return;
      setState(typeof url === 'string' && url !== '' ? { kind: 'ready', url } : { kind: 'failed' });
    };
    latestResolve.current(path).then(settle, () => settle(null));
    return () => {
      current = false;
    };
  }, [path, retries]);

  const ready = state.kind === 'ready';
  useEffect(() => {
    if (ready) video.current?.focus();
  }, [ready]);

  const onLoadedMetadata = () => {
    const element = video.current;
    if (!element) return;
    const seconds = position.current.seconds;
    if (seconds > 0) element.currentTime = seconds;
    resumed.current = true;
  };

  const hasPicture = (element: HTMLVideoElement) => element.videoWidth !== 0 || element.videoHeight !== 0;

  const onTimeUpdate = () => {
    const element = video.current;
    if (!element) return;
    if (resumed.current) position.current.seconds = element.currentTime;
    const from = sizeCheckFrom.current;
    if (from !== null && element.currentTime > from) {
      sizeCheckFrom.current = null;
      if (!hasPicture(element)) setState({ kind: 'unsupported' });
    }
  };

  const onLoadedData = () => {
    const element = video.current;
    if (element && !hasPicture(element)) sizeCheckFrom.current = element.currentTime;
  };

  const close = (event: Event) => {
    event.stopPropagation();
    onClose();
  };
  const inside = (event: Event) => event.stopPropagation();

  return (
    <div
      ref={container}
      class="lm-video-player"
      role="dialog"
      aria-modal="true"
      aria-label="동영상 재생"
      tabIndex={-1}
      onClick={onClose}
      onContextMenu={saveAllowed ? undefined : (event) => event.preventDefault()}
    >
      {state.kind === 'loading' && (
        <p class="lm-video-player__loading" role="status" aria-label="동영상 불러오는 중">
          불러오는 중…
        </p>
      )}
      {state.kind === 'ready' && (
        <video
          ref={video}
          class="lm-video-player__video"
          src={state.url}
          controls
          autoplay
          playsInline
          controlsList={saveAllowed ? undefined : 'nodownload'}
          {...mediaGuardProps(saveAllowed)}
          onLoadedMetadata={onLoadedMetadata}
          onTimeUpdate={onTimeUpdate}
          onLoadedData={onLoadedData}
          onError={() => setState({ kind: 'failed' })}
          onClick={inside}
        />
      )}
      {state.kind === 'failed' && (
        <div class="lm-video-player__failure" role="alert" onClick={inside}>
          <p>{FAILED_TEXT}</p>
          <button type="button" class="lm-video-player__retry" onClick={() => setRetries((n) => n + 1)}>
            다시 시도
          </button>
        </div>
      )}
      {state.kind === 'unsupported' && (
        <div class="lm-video-player__failure" role="alert" onClick={inside}>
          <p>{UNSUPPORTED_TEXT}</p>
        </div>
      )}
      <button type="button" class="lm-video-player__close" aria-label="닫기" onClick={close}>
        <Icon name="x" size={20} />
      </button>
    </div>
  );
}
