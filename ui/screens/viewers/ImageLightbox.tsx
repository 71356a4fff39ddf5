// Pictures shown large over the whole window, one per page of a horizontal strip, with saving to
// a file and copying to the clipboard inside the shell.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { isInShell } from '../../bridge/core';
import { Icon } from '../Icon';
import { useFocusTrap } from './FocusTrap';
import { LiveRegion } from '../LiveRegion';
import { copyImagePng, saveImageFile, type SaveResult } from './imageFile';

export const NOTE_MS = 2500;

export interface LightboxImage {
  url?: string | null | undefined;
  alt: string;
}

export interface ImageOperations {
  save: (url: string) => Promise<SaveResult>;
  copy: (url: string) => Promise<void>;
}

const shellOperations: ImageOperations = { save: (url) => saveImageFile(url), copy: (url) => copyImagePng(url) };

export interface ImageLightboxProps {
  images: readonly LightboxImage[];
  initialIndex?: number | undefined;
  onClose: () => void;
  /** Pictures may be saved in every room; kept as an input so the policy stays in one place. */
  saveAllowed?: boolean | undefined;
  /** Whether the shell's commands are there (decided by the bridge object unless given). */
  inShell?: boolean | undefined;
  operations?: ImageOperations | undefined;
}

const clampIndex = (index: number, count: number) => Math.min(Math.max(index, 0), Math.max(count - 1, 0));

/** Keeps the page behind from scrolling while mounted, and gives its old setting back after. */
function useBodyScrollLock(): void {
  useEffect(() => {
    const body = document.body;
    const previous = body.style.overflow;
    body.style.overflow = 'hidden';
    return () => {
      body.style.overflow = previous;
    };
  }, []);
}

function useEscape(close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);
}

/** A short status text that goes away NOTE_MS after it was last set. */
function useNote(): [string | null, (text: string) => void] {
  const [note, setNote] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((text: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setNote(text);
    timer.current = setTimeout(() => {
      timer.current = null;
      setNote(null);
    }, NOTE_MS);
  }, []);
  return [note, show];
}

export function ImageLightbox(props: ImageLightboxProps) {
  const { images, initialIndex = 0, onClose } = props;
  const saveAllowed = props.saveAllowed ?? true;
  const inShell = props.inShell ?? isInShell();
  const operations = props.operations ?? shellOperations;

  const container = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const [index, setIndex] = useState(() => clampIndex(initialIndex, images.length));
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);
  const [note, showNote] = useNote();

  useFocusTrap(container);
  useBodyScrollLock();
  useEscape(onClose);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const strip = scroller.current;
    if (strip && initialIndex > 0) strip.scrollLeft = clampIndex(initialIndex, images.length) * strip.clientWidth;
    // Only where the lightbox opened; later scrolling is the member's.
  }, []);

  const onScroll = () => {
    const strip = scroller.current;
    if (!strip || strip.clientWidth <= 0) return;
    setIndex(clampIndex(Math.round(strip.scrollLeft / strip.clientWidth), images.length));
  };

  const run = async (kind: 'save' | 'copy') => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const url = images[index]?.url;
      if (!url) return;
      let text: string | null;
      try {
        if (kind === 'save') text = (await operations.save(url)) === 'saved' ? '저장했어요' : null;
        else {
          await operations.copy(url);
          text = '복사했어요';
        }
      } catch {
        text = kind === 'save' ? '저장하지 못했어요' : '복사하지 못했어요';
      }
      if (text && mounted.current) showNote(text);
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const close = (event: Event) => {
    event.stopPropagation();
    onClose();
  };

  return (
    <div
      ref={container}
      class="lm-lightbox"
      role="dialog"
      aria-modal="true"
      aria-label="이미지 크게 보기"
      tabIndex={-1}
      onClick={onClose}
    >
      <div ref={scroller} class="lm-lightbox__scroller" onScroll={onScroll}>
        {images.map((image, at) => (
          <div key={at} class="lm-lightbox__page">
            {image.url && <img class="lm-lightbox__img" src={image.url} alt={image.alt} decoding="async" />}
          </div>
        ))}
      </div>
      <button type="button" class="lm-lightbox__close" aria-label="닫기" onClick={close}>
        <Icon name="x" size={20} />
      </button>
      {inShell && saveAllowed && (
        <div class="lm-lightbox__actions" onClick={(event) => event.stopPropagation()}>
          <button type="button" class="lm-lightbox__action" disabled={busy} onClick={() => void run('save')}>
            이미지 저장
          </button>
          <button type="button" class="lm-lightbox__action" disabled={busy} onClick={() => void run('copy')}>
            이미지 복사
          </button>
          {note && (
            <span class="lm-lightbox__note" aria-hidden="true">
              {note}
            </span>
          )}
        </div>
      )}
      <LiveRegion text={note} />
      {images.length > 1 && (
        <div class="lm-lightbox__counter" aria-live="polite">
          {index + 1}/{images.length}
        </div>
      )}
    </div>
  );
}
