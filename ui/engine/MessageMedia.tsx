// The media of one message: images, video stills and plain video links, read from the signed-URL
// cache; placeholders stand in until a URL is there.

import { useRef } from 'preact/hooks';
import { Icon } from './Icon';
import { useNearView } from './nearView';
import { formatDuration } from './messageText';
import type { MediaRef } from '../services/wire';

export interface SignedUrlReaders {
  getUrl: (path: string) => string | null;
  getThumbUrl: (path: string) => string | null;
}

export interface MessageMediaProps extends SignedUrlReaders {
  media: readonly MediaRef[];
  expired: boolean;
  onImageClick?: ((url: string) => void) | undefined;
  onVideoClick?: ((path: string) => void) | undefined;
}

const size = (value: number | undefined) => (typeof value === 'number' && value > 0 ? value : undefined);

function ImageEntry({ entry, getUrl, getThumbUrl, onImageClick }: { entry: MediaRef } & SignedUrlReaders & Pick<MessageMediaProps, 'onImageClick'>) {
  const shown = getThumbUrl(entry.path);
  const button = useRef<HTMLButtonElement>(null);
  // Far from the view the picture drops its address, and with it its decoded pixels; the signed
  // address is read again from the cache when it comes near.
  const near = useNearView(button, '.message-list', shown !== null);
  if (!shown) return <div class="message-media__placeholder" role="img" aria-label="이미지 불러오는 중" />;
  return (
    <button
      ref={button}
      type="button"
      class="message-media__image-button"
      aria-label="이미지 크게 보기"
      onClick={() => onImageClick?.(getUrl(entry.path) ?? shown)}
    >
      <img
        class="message-media__image"
        src={near ? shown : undefined}
        alt="첨부 이미지"
        width={size(entry.width)}
        height={size(entry.height)}
        loading="lazy"
        decoding="async"
      />
    </button>
  );
}

function VideoEntry({ entry, getUrl, getThumbUrl, onVideoClick }: { entry: MediaRef } & SignedUrlReaders & Pick<MessageMediaProps, 'onVideoClick'>) {
  const playable = Boolean(onVideoClick && entry.path);
  const play = () => onVideoClick?.(entry.path);
  if (!entry.poster_path) {
    if (!playable) return <span class="message-media__video-text">동영상</span>;
    return (
      <button type="button" class="message-media__video-link" aria-label="동영상 재생" onClick={play}>
        <Icon name="circle-play" size={14} /> 동영상
      </button>
    );
  }
  const still = getThumbUrl(entry.poster_path) ?? getUrl(entry.poster_path);
  const duration = formatDuration(entry.duration);
  // Inside the play button the still is decoration: the button's name says what it is.
  const inner = (
    <>
      {still ? (
        <img class="message-media__image" src={still} alt={playable ? '' : '동영상 미리보기'} loading="lazy" decoding="async" />
      ) : playable ? (
        <div class="message-media__placeholder" aria-hidden="true" />
      ) : (
        <div class="message-media__placeholder" role="img" aria-label="동영상 미리보기 불러오는 중" />
      )}
      {playable && (
        <span class="message-media__play" aria-hidden="true">
          <Icon name="circle-play" size={28} />
        </span>
      )}
      <span class="message-media__duration">{duration || '동영상'}</span>
    </>
  );
  if (!playable) return <div class="message-media__video">{inner}</div>;
  return (
    <button
      type="button"
      class="message-media__video"
      aria-label={duration ? `동영상 재생, ${duration}` : '동영상 재생'}
      onClick={play}
    >
      {inner}
    </button>
  );
}

export function MessageMedia({ media, expired, ...rest }: MessageMediaProps) {
  if (media.length === 0) return null;
  if (expired) return <div class="message-media__expired">보관 기간이 지난 미디어</div>;
  return (
    <div class="message-media">
      {media.map((entry, index) =>
        entry.type === 'video' ? (
          <VideoEntry key={index} entry={entry} {...rest} />
        ) : (
          <ImageEntry key={index} entry={entry} {...rest} />
        ),
      )}
    </div>
  );
}
