// Messages written while the service could not be reached, text and pictures. Each keeps its
// client message id from the first attempt, so the service stores it once however often it is
// sent; they are kept with the local cache (a restart keeps them) and sent by themselves, one at
// a time and in the order written, whenever the connection is there. A message's pictures are
// uploaded just before it goes (to fresh slots on every attempt: only the attempt that is
// accepted names them). The outbox is bounded in messages and in picture bytes, so that what is
// kept on disk always reads back; a message past the bounds is refused at once, not queued.

import { statusOf } from '../../services/ApiError';
import {
  MAX_OUTBOX_ITEMS,
  MAX_OUTBOX_PICTURE_BYTES,
  MAX_OUTBOX_PICTURE_TOTAL_BYTES,
  MAX_OUTBOX_PICTURES_PER_MESSAGE,
  outboxPictureBytes,
  type OutboxItem,
  type QueuedPicture,
} from '../../services/cache/cacheRecords';
import type { ChatMessage, MediaRef, MemberProfile } from '../../services/wire';
import { AttachmentError, OUTPUT_TYPE } from '../attachments/prepareImage';
import { uploadImages, type UploadImage } from '../attachments/uploadImages';
import { completeSentMessage, sendMessage, SOFT_WARN_FALLBACK, type ComposerApi } from '../composer/sendPipeline';
import { classifySendError } from '../composer/classifySendError';

export type { OutboxItem, QueuedPicture };

/** What a waiting message says under its text. */
export const PENDING_TEXT = '연결되면 보낼게요';

/** A message refused because the outbox holds as much as it may. */
export const OUTBOX_FULL_TEXT = '보내지 않은 메시지가 너무 많아요. 연결된 뒤 다시 보내 주세요.';
/** A waiting message's pictures that the storage refused. */
export const PICTURES_FAILED_TEXT = '사진을 보내지 못했어요';

export const RETRY_FIRST_MS = 1_000;
export const RETRY_CEILING_MS = 30_000;

export interface OutboxStore {
  outbox(): readonly OutboxItem[];
  saveOutbox(items: readonly OutboxItem[]): Promise<void>;
}

export interface OutboxDeps {
  api: Pick<ComposerApi, 'sendChatMessage'>;
  store: OutboxStore;
  token: string;
  profile: MemberProfile;
  now?: () => number;
  /** Uploads a waiting message's pictures (the storage slots of the chat API by default). */
  upload?: (token: string, images: readonly UploadImage[]) => Promise<MediaRef[]>;
}

/** Whether `item` still fits beside `held` within the outbox's bounds. */
export function fitsOutbox(held: readonly OutboxItem[], item: OutboxItem): boolean {
  const pictures = item.pictures ?? [];
  return (
    held.length < MAX_OUTBOX_ITEMS &&
    pictures.length <= MAX_OUTBOX_PICTURES_PER_MESSAGE &&
    pictures.every((picture) => picture.bytes.byteLength <= MAX_OUTBOX_PICTURE_BYTES) &&
    outboxPictureBytes(held) + outboxPictureBytes([item]) <= MAX_OUTBOX_PICTURE_TOTAL_BYTES
  );
}

function uploadable(picture: QueuedPicture): UploadImage {
  return { bytes: new Blob([picture.bytes], { type: OUTPUT_TYPE }), width: picture.width, height: picture.height };
}

/** A failure without an answer from the service: the message waits for the connection. */
export function isTransportFailure(error: unknown): boolean {
  return statusOf(error) === undefined;
}

export class Outbox {
  private held: readonly OutboxItem[];
  private readonly listeners = new Set<() => void>();
  private readonly sentListeners = new Set<(message: ChatMessage) => void>();
  private sending = false;
  private again = false;
  private stopped = false;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private retryDelay = RETRY_FIRST_MS;

  constructor(private readonly deps: OutboxDeps) {
    this.held = deps.store.outbox();
  }

  items(): readonly OutboxItem[] {
    return this.held;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Accepted messages, complete enough for the room to merge. */
  onSent(listener: (message: ChatMessage) => void): () => void {
    this.sentListeners.add(listener);
    return () => this.sentListeners.delete(listener);
  }

  /** False when the message does not fit in the outbox (it is not kept then). */
  async add(item: OutboxItem): Promise<boolean> {
    if (this.held.some((held) => held.clientMsgId === item.clientMsgId)) return true;
    if (!fitsOutbox(this.held, item)) return false;
    await this.set([...this.held, item]);
    this.scheduleRetry();
    return true;
  }

  async cancel(clientMsgId: string): Promise<void> {
    await this.set(this.held.filter((item) => item.clientMsgId !== clientMsgId));
  }

  stop(): void {
    this.stopped = true;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  /** Sends what waits, oldest first; stops at the first message that cannot reach the service. */
  async flush(): Promise<void> {
    if (this.stopped) return;
    if (this.sending) {
      this.again = true;
      return;
    }
    this.sending = true;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    let blocked = false;
    try {
      for (;;) {
        // Refused ones stay for the member to read and cancel; the rest go in order behind them.
        const next = this.held.find((item) => item.failure === undefined);
        if (next === undefined || this.stopped) break;
        if (!(await this.sendOne(next))) {
          blocked = true;
          break;
        }
      }
    } finally {
      this.sending = false;
    }
    if (this.again && !this.stopped) {
      this.again = false;
      return this.flush();
    }
    if (blocked) this.scheduleRetry();
    else this.retryDelay = RETRY_FIRST_MS;
  }

  /** False when the service could not be reached (the message keeps waiting). */
  private async sendOne(item: OutboxItem): Promise<boolean> {
    let media: MediaRef[] = [];
    if (item.pictures !== undefined && item.pictures.length > 0) {
      const upload = this.deps.upload ?? ((token, images) => uploadImages(token, images));
      try {
        media = await upload(this.deps.token, item.pictures.map(uploadable));
      } catch (error) {
        // No answer (from the API or the storage): the message waits. A refusal is final.
        if (!(error instanceof AttachmentError) && isTransportFailure(error)) return false;
        const failure = error instanceof AttachmentError && error.message !== '' ? error.message : PICTURES_FAILED_TEXT;
        await this.set(this.held.map((held) => (held.clientMsgId === item.clientMsgId ? { ...held, failure } : held)));
        return true;
      }
      if (this.stopped || !this.held.some((held) => held.clientMsgId === item.clientMsgId)) return true;
    }
    const outcome = await sendMessage(this.deps.api, this.deps.token, {
      content: item.content,
      clientMsgId: item.clientMsgId,
      roomKey: item.roomKey,
      mentions: item.mentions,
      media,
      replyTo: item.replyTo,
      force: false,
    });
    if (outcome.kind === 'error' && isTransportFailure(outcome.error)) return false;
    if (outcome.kind === 'sent') {
      await this.set(this.held.filter((held) => held.clientMsgId !== item.clientMsgId));
      const message = completeSentMessage(outcome.ack, {
        clientMsgId: item.clientMsgId,
        roomKey: item.roomKey,
        profile: this.deps.profile,
        content: item.content,
        media,
        mentions: item.mentions,
        replyTo: item.replyTo,
        now: this.deps.now ?? Date.now,
      });
      for (const listener of [...this.sentListeners]) listener(message);
      return true;
    }
    // A held-back message is never sent unconfirmed: the member reads the service's hint on the
    // pending row and decides (cancel it, or write it again).
    const failure =
      outcome.kind === 'soft_warn'
        ? outcome.hint || SOFT_WARN_FALLBACK
        : classifySendError(outcome.kind === 'error' ? outcome.error : null).text;
    await this.set(this.held.map((held) => (held.clientMsgId === item.clientMsgId ? { ...held, failure } : held)));
    return true;
  }

  private scheduleRetry(): void {
    if (this.stopped || this.retryTimer !== null || this.sending) return;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_CEILING_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.flush();
    }, delay);
  }

  private async set(items: readonly OutboxItem[]): Promise<void> {
    this.held = items;
    for (const listener of [...this.listeners]) listener();
    await this.deps.store.saveOutbox(items).catch(() => undefined);
  }
}
