// Text messages written while the service could not be reached. Each keeps its client message id
// from the first attempt, so the service stores it once however often it is sent; they are kept
// with the local cache (a restart keeps them) and sent by themselves, one at a time and in the
// order written, whenever the connection is there.

import { statusOf } from '../../services/ApiError';
import type { OutboxItem } from '../../services/cache/cacheRecords';
import type { ChatMessage, MemberProfile } from '../../services/wire';
import { completeSentMessage, sendMessage, SOFT_WARN_FALLBACK, type ComposerApi } from '../composer/sendPipeline';
import { classifySendError } from '../composer/classifySendError';

export type { OutboxItem };

/** What a waiting message says under its text. */
export const PENDING_TEXT = '연결되면 보낼게요';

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

  async add(item: OutboxItem): Promise<void> {
    if (this.held.some((held) => held.clientMsgId === item.clientMsgId)) return;
    await this.set([...this.held, item]);
    this.scheduleRetry();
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
    const outcome = await sendMessage(this.deps.api, this.deps.token, {
      content: item.content,
      clientMsgId: item.clientMsgId,
      roomKey: item.roomKey,
      mentions: item.mentions,
      media: [],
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
        media: [],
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
