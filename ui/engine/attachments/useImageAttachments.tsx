// The composer's image attachments: intake from the picker, a paste or a drop; previews; uploads
// whose results are kept so that a retry sends nothing twice, shown picture by picture while they
// run, with a way to cancel them.

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { MediaRef } from '../../services/wire';
import type { AttachmentHost, ComposerAttachments, UseAttachments } from '../composer/attachments';
import '../../styles/upload-progress.css';
import { GlyphFrame, Icon } from '../Icon';
import { ACCEPT_ATTRIBUTE, filesOf, intakeImages, MAX_ATTACHMENTS } from './intake';
import { prepareImage as prepareWithCanvas, type PreparedImage } from './prepareImage';
import {
  defaultUploadTransport,
  uploadImages as uploadToSlots,
  type UploadImage,
  type UploadProgress,
} from './uploadImages';

export interface Attachment {
  id: string;
  image: PreparedImage;
  /** Object URL of the prepared JPEG, valid while the attachment is in the list. */
  preview: string;
}

export interface ImageAttachmentOptions {
  prepare?(file: Blob): Promise<PreparedImage>;
  upload?(token: string, images: readonly UploadImage[], progress: UploadProgress): Promise<MediaRef[]>;
}

/** Where each picture of the running send is: on its way, or arrived. */
type UploadMarks = ReadonlyMap<string, 'sending' | 'done'>;

export const UPLOAD_CANCEL_TEXT = '보내기 취소';

function ImageGlyph() {
  return (
    <GlyphFrame>
      <>
        <rect x="3" y="3" width="18" height="18" rx="2" />
        <circle cx="9" cy="9" r="2" />
        <path d="m21 15-3.1-3.1a2 2 0 0 0-2.8 0L6 21" />
      </>
    </GlyphFrame>
  );
}

let nextId = 0;

/** Builds the hook; the composer's default uses the web view's canvas and the shared API client. */
export function createImageAttachments(options: ImageAttachmentOptions = {}): UseAttachments {
  const prepare = options.prepare ?? ((file: Blob) => prepareWithCanvas(file));
  const upload =
    options.upload ??
    ((token: string, images: readonly UploadImage[], progress: UploadProgress) =>
      uploadToSlots(token, images, defaultUploadTransport, progress));

  return function useImageAttachments(host: AttachmentHost): ComposerAttachments {
    const [list, setList] = useState<readonly Attachment[]>([]);
    const listRef = useRef<readonly Attachment[]>([]);
    // Attachment id -> the media entry its completed upload produced.
    const records = useRef(new Map<string, MediaRef>());
    // Attachments of the send that runs (or ran last): they cannot be removed until it is over,
    // since the message would carry them all the same.
    const inSend = useRef<ReadonlySet<string>>(new Set());
    const fileInput = useRef<HTMLInputElement>(null);
    const [marks, setMarks] = useState<UploadMarks | null>(null);
    const running = useRef<AbortController | null>(null);
    const mounted = useRef(true);
    const hostRef = useRef(host);
    hostRef.current = host;

    const commit = (next: readonly Attachment[]) => {
      listRef.current = next;
      setList(next);
    };

    useEffect(() => {
      mounted.current = true;
      return () => {
        mounted.current = false;
        running.current?.abort();
        for (const attachment of listRef.current) URL.revokeObjectURL(attachment.preview);
        listRef.current = [];
        records.current.clear();
      };
    }, []);

    const drop = (ids: ReadonlySet<string>) => {
      const kept: Attachment[] = [];
      for (const attachment of listRef.current) {
        if (!ids.has(attachment.id)) {
          kept.push(attachment);
          continue;
        }
        URL.revokeObjectURL(attachment.preview);
        records.current.delete(attachment.id);
      }
      if (kept.length !== listRef.current.length) commit(kept);
    };

    const takeIn = async (files: readonly Blob[]) => {
      const images = await intakeImages(files, {
        prepare,
        roomLeft: () => MAX_ATTACHMENTS - listRef.current.length,
        refuse: (text) => {
          if (mounted.current) hostRef.current.reportIntakeFailure(text);
        },
      });
      if (!mounted.current || images.length === 0) return;
      const added = images.map((image) => ({ id: `a${++nextId}`, image, preview: URL.createObjectURL(image.bytes) }));
      commit([...listRef.current, ...added]);
    };

    const uploadAll = async (token: string) => {
      const present = listRef.current;
      inSend.current = new Set(present.map((attachment) => attachment.id));
      // Entries as of the start: the message carries exactly these (their removal waits for the send).
      const entries = new Map<string, MediaRef>();
      const pending: Attachment[] = [];
      for (const attachment of present) {
        const record = records.current.get(attachment.id);
        if (record) entries.set(attachment.id, record);
        else pending.push(attachment);
      }
      if (pending.length > 0) {
        const controller = new AbortController();
        running.current = controller;
        const shown = new Map<string, 'sending' | 'done'>(present.map((a) => [a.id, records.current.has(a.id) ? 'done' : 'sending']));
        setMarks(new Map(shown));
        const arrived = (index: number) => {
          const attachment = pending[index];
          if (!attachment || running.current !== controller || !mounted.current) return;
          shown.set(attachment.id, 'done');
          setMarks(new Map(shown));
        };
        // A failed batch records nothing: all of it goes again, to new slots, next time.
        let media: MediaRef[];
        try {
          media = await upload(
            token,
            pending.map((attachment) => attachment.image),
            { signal: controller.signal, onImageDone: arrived },
          );
        } finally {
          if (running.current === controller) {
            running.current = null;
            if (mounted.current) setMarks(null);
          }
        }
        pending.forEach((attachment, i) => {
          entries.set(attachment.id, media[i]!);
          if (listRef.current.includes(attachment)) records.current.set(attachment.id, media[i]!);
        });
      }
      return {
        media: present.map((attachment) => entries.get(attachment.id)!),
        sent: present.map((attachment) => attachment.id),
      };
    };

    const onFilesChosen = (event: JSX.TargetedEvent<HTMLInputElement, Event>) => {
      const input = event.currentTarget;
      const files = Array.from(input.files ?? []);
      // Cleared so that choosing the same file again is a change too.
      input.value = '';
      void takeIn(files);
    };

    const onPaste = (event: ClipboardEvent) => {
      const files = filesOf(event.clipboardData);
      if (files.length === 0) return;
      event.preventDefault();
      void takeIn(files);
    };

    const onDragOver = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    };

    const onDrop = (event: DragEvent) => {
      const files = filesOf(event.dataTransfer);
      if (files.length === 0) return;
      // Left alone, the web view would open the dropped file in place of the app.
      event.preventDefault();
      void takeIn(files);
    };

    const full = list.length >= MAX_ATTACHMENTS;
    const controls = (
      <>
        <input
          ref={fileInput}
          type="file"
          accept={ACCEPT_ATTRIBUTE}
          multiple
          hidden
          aria-label="사진 첨부"
          onChange={onFilesChosen}
        />
        <button
          type="button"
          class="composer__attach"
          aria-label="사진 첨부 열기"
          title="사진 첨부"
          disabled={host.sending || full}
          onClick={() => fileInput.current?.click()}
        >
          <ImageGlyph />
        </button>
      </>
    );

    const previews =
      list.length > 0 ? (
        <div class="composer__previews">
          {list.map((attachment, i) => {
            const locked = host.sending && inSend.current.has(attachment.id);
            const mark = marks?.get(attachment.id);
            return (
              <div class="composer__preview" key={attachment.id}>
                <img class="composer__preview-img" src={attachment.preview} alt={`첨부 미리보기 ${i + 1}`} />
                {mark === 'sending' && (
                  <span class="composer__progress" role="progressbar" aria-label={`사진 ${i + 1} 보내는 중`} />
                )}
                {mark === 'done' && (
                  <span class="composer__progress composer__progress--done" role="img" aria-label={`사진 ${i + 1} 보냄`} />
                )}
                <button
                  type="button"
                  class="composer__remove"
                  aria-label="첨부 삭제"
                  title="첨부 삭제"
                  disabled={locked}
                  onClick={() => {
                    if (!(hostRef.current.sending && inSend.current.has(attachment.id))) drop(new Set([attachment.id]));
                  }}
                >
                  <Icon name="x" size={14} />
                </button>
              </div>
            );
          })}
          {marks !== null && (
            <button type="button" class="composer__upload-cancel" onClick={() => running.current?.abort()}>
              {UPLOAD_CANCEL_TEXT}
            </button>
          )}
        </div>
      ) : undefined;

    return {
      count: list.length,
      upload: uploadAll,
      queued: async () => {
        const present = listRef.current;
        const pictures = await Promise.all(
          present.map(async ({ image }) => ({ bytes: await image.bytes.arrayBuffer(), width: image.width, height: image.height })),
        );
        return { pictures, sent: present.map((attachment) => attachment.id) };
      },
      removeSent: (sent) => drop(new Set(sent)),
      previews,
      controls,
      onPaste,
      onDragOver,
      onDrop,
    };
  };
}

/** The composer's default attachment hook. */
export const useImageAttachments: UseAttachments = createImageAttachments();
