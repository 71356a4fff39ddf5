// Turns incoming messages of one screen into desktop notifications: a watermark keeps messages
// already on screen quiet, and one room's notifications stack under one id with a count.
import { getNotifySettings, type NotifySettings } from '../NotifySettings';
import { mutedRoomIds } from '../serverMutes';
import type { ChatMessage, RoomKey } from '../wire';
import { decideNotification } from './decideNotification';
import { isQuietAt } from './quietHours';
import { groupedBody, nextGroupState, notificationId, type NotifyGroupState } from './notifyGrouping';
import { toNotifyCandidate } from './notifyCandidate';
import { ensureNotificationPermission, sendOsNotification, type OsNotification } from './osNotification';
import { WindowFocus } from './WindowFocus';

export interface NotifyOptions {
  /** Take the whole batch, leaving the watermark alone (the room list's own drains are exact). */
  bypassWatermark?: boolean;
  /** Decide as if the window had no focus. */
  assumeUnfocused?: boolean;
  /** The group's name, for the title of group-room notifications. */
  roomTitle?: string | null;
}

export interface FocusSource {
  isFocused(): boolean;
  dispose(): void;
}

export interface MessageNotifierDeps {
  getSettings: () => NotifySettings;
  mutedRoomIds: () => ReadonlySet<RoomKey>;
  now: () => number;
  send: (notification: OsNotification) => void;
  trackFocus: () => FocusSource;
  ensurePermission: () => Promise<void>;
}

const defaultDeps: MessageNotifierDeps = {
  getSettings: getNotifySettings,
  mutedRoomIds,
  now: () => Date.now(),
  send: sendOsNotification,
  trackFocus: () => new WindowFocus(),
  ensurePermission: ensureNotificationPermission,
};

function seqOf(message: ChatMessage): number {
  return Number(message.seq);
}

function ascending(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.filter((m) => Number.isFinite(seqOf(m))).sort((a, b) => seqOf(a) - seqOf(b));
}

export class MessageNotifier {
  readonly #selfUserId: string;
  readonly #deps: MessageNotifierDeps;
  #watermark: number | null = null;
  #group: NotifyGroupState | null = null;
  #focus: FocusSource | null = null;
  #stopped = false;

  constructor(selfUserId: string, deps: Partial<MessageNotifierDeps> = {}) {
    this.#selfUserId = selfUserId;
    this.#deps = { ...defaultDeps, ...deps };
  }

  /** Starts focus tracking and asks for notification permission once. */
  start(): void {
    if (this.#focus || this.#stopped) return;
    this.#focus = this.#deps.trackFocus();
    void this.#deps.ensurePermission().catch(() => undefined);
  }

  stop(): void {
    this.#stopped = true;
    this.#focus?.dispose();
    this.#focus = null;
  }

  isFocused(): boolean {
    if (this.#focus) return this.#focus.isFocused();
    return typeof document === 'undefined' ? true : document.hasFocus();
  }

  /** Raises the watermark to at least `seq`, or sets it when unset. */
  seedWatermark(seq: number): void {
    if (!Number.isFinite(seq)) return;
    this.#watermark = this.#watermark === null ? seq : Math.max(this.#watermark, seq);
  }

  notify(messages: readonly ChatMessage[], options: NotifyOptions = {}): void {
    if (this.#stopped || messages.length === 0) return;
    const batch = options.bypassWatermark ? ascending(messages) : this.#aboveWatermark(messages);
    if (batch.length === 0) return;

    const settings = this.#deps.getSettings();
    for (const message of batch) {
      const now = this.#deps.now();
      const decision = decideNotification(toNotifyCandidate(message, this.#selfUserId, options.roomTitle), {
        now,
        windowFocused: options.assumeUnfocused ? false : this.isFocused(),
        snoozeUntil: settings.snoozeUntil,
        quietNow: isQuietAt(settings.quietHours, new Date(now)),
        globalToastEnabled: settings.globalToastEnabled,
        dmToastEnabled: settings.dmToastEnabled,
        soundEnabled: settings.soundEnabled,
        previewMode: settings.previewMode,
        keywords: settings.keywords,
        selfUserId: this.#selfUserId,
        mutedRoomIds: this.#deps.mutedRoomIds(),
      });
      if (!decision.show) continue;
      this.#group = nextGroupState(this.#group, decision.groupKey, now);
      this.#deps.send({
        id: notificationId(decision.groupKey),
        title: decision.title,
        body: groupedBody(this.#group.count, decision.body),
        silent: !decision.sound,
      });
    }
  }

  /** The first batch a notifier sees only seeds the watermark: those messages are on screen. */
  #aboveWatermark(messages: readonly ChatMessage[]): ChatMessage[] {
    const seqs = messages.map(seqOf).filter(Number.isFinite);
    const top = seqs.length > 0 ? Math.max(...seqs) : 0;
    const watermark = this.#watermark;
    if (watermark === null) {
      this.#watermark = top;
      return [];
    }
    this.#watermark = Math.max(watermark, top);
    return ascending(messages.filter((m) => seqOf(m) > watermark));
  }
}
