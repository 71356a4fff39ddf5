// Tells the service whether the member is at the PC, so that it holds back phone pushes while
// they are. "active" is repeated as a heartbeat; "idle" is sent once per change.
import { isInShell } from '../../bridge/core';
import { getNotifySettings, subscribeNotifySettings, type NotifySettings } from '../NotifySettings';
import { sendPresence } from '../sendPresence';
import type { PresenceState } from '../wire';
import { ActivityTracker } from './ActivityTracker';
import { evaluatePresence } from './evaluatePresence';
import { systemIdleSeconds } from './systemIdleSeconds';

export const PRESENCE_POLL_MS = 60_000;

export interface PresenceReporterDeps {
  /** Presence is reported only from inside the shell. */
  inShell: () => boolean;
  getSettings: () => NotifySettings;
  subscribeSettings: (listener: () => void) => () => void;
  systemIdleSeconds: () => Promise<number | null>;
  sendPresence: (token: string, state: PresenceState) => Promise<void>;
  createTracker: () => Pick<ActivityTracker, 'lastActivityAt' | 'dispose'>;
  now: () => number;
  /** Where "focus" events come from. */
  events: EventTarget;
}

function defaultDeps(): PresenceReporterDeps {
  return {
    inShell: isInShell,
    getSettings: getNotifySettings,
    subscribeSettings: (listener) => subscribeNotifySettings(() => listener()),
    systemIdleSeconds,
    sendPresence: (token, state) => sendPresence(token, state),
    createTracker: () => new ActivityTracker(),
    now: () => Date.now(),
    events: window,
  };
}

export class PresenceReporter {
  readonly #token: string;
  readonly #deps: PresenceReporterDeps;
  #running = false;
  #stopped = false;
  #checking = false;
  #lastReported: PresenceState | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  #unsubscribe: (() => void) | null = null;
  #tracker: Pick<ActivityTracker, 'lastActivityAt' | 'dispose'> | null = null;
  readonly #onFocus = () => void this.check();

  constructor(token: string, deps: Partial<PresenceReporterDeps> = {}) {
    this.#token = token;
    this.#deps = { ...defaultDeps(), ...deps };
  }

  lastReported(): PresenceState | null {
    return this.#lastReported;
  }

  start(): void {
    if (this.#running || this.#stopped || !this.#deps.inShell()) return;
    this.#running = true;
    this.#tracker = this.#deps.createTracker();
    this.#timer = setInterval(() => void this.check(), PRESENCE_POLL_MS);
    this.#deps.events.addEventListener('focus', this.#onFocus);
    this.#unsubscribe = this.#deps.subscribeSettings(() => void this.check());
    void this.check();
  }

  /** One check; resolves when it is done (or skipped). */
  async check(): Promise<void> {
    if (!this.#running || this.#stopped || this.#checking) return;
    this.#checking = true;
    try {
      const { keepMobileNotify } = this.#deps.getSettings();
      const idleSec = keepMobileNotify ? null : await this.#deps.systemIdleSeconds();
      if (this.#stopped) return;
      const state = evaluatePresence(
        keepMobileNotify,
        idleSec,
        this.#tracker?.lastActivityAt() ?? null,
        this.#deps.now(),
      );
      if (state === 'active' || this.#lastReported !== 'idle') {
        // Remembered at once, so that a stop while this is on its way still sends the final "idle".
        this.#lastReported = state;
        await this.#deps.sendPresence(this.#token, state).catch(() => undefined);
      }
    } finally {
      this.#checking = false;
    }
  }

  stop(): void {
    if (this.#stopped) return;
    this.#stopped = true;
    if (!this.#running) return;
    this.#running = false;
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    this.#deps.events.removeEventListener('focus', this.#onFocus);
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#tracker?.dispose();
    this.#tracker = null;
    if (this.#lastReported === 'active') {
      this.#lastReported = 'idle';
      void this.#deps.sendPresence(this.#token, 'idle').catch(() => undefined);
    }
  }
}
