// Keeps the application current: checks at start and every 6 hours, installs a found update on its
// own at start (unless switched off or tried moments ago), reports download progress and restarts
// into the new version. The status itself is the guard against overlapping work.
import { isInShell } from '../../bridge/core';
import { pageStorage, type KeyValueStorage } from '../storage';
import { getUpdateSettings } from '../UpdateSettings';
import { rememberAutoAttempt, shouldAutoInstall } from './autoAttempt';
import { shellUpdateService, type DownloadEvent, type PendingUpdate, type UpdateService } from './updateService';

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export const UNKNOWN_ERROR_TEXT = '알 수 없는 오류';

export type UpdateState =
  | { status: 'idle' }
  | { status: 'checking' }
  | { status: 'up-to-date'; checkedAt: number }
  | {
      status: 'available';
      version: string;
      notes: string | null;
      /** Set when the system's package manager installs it, not this program. */
      systemInstall?: boolean;
    }
  | { status: 'downloading'; version: string; received: number; total: number | null }
  | { status: 'installing'; version: string }
  | { status: 'error'; message: string };

export type UpdateStatus = UpdateState['status'];
export type CheckTrigger = 'launch' | 'auto' | 'manual';

export interface UpdateManagerOptions {
  service?: UpdateService;
  /** Outside the shell there is nothing to check or install. */
  inShell?: () => boolean;
  autoInstallOnLaunch?: () => boolean;
  /** Where the last automatic attempt is remembered. */
  storage?: KeyValueStorage;
  now?: () => number;
}

/** The failure's own text, for a plain text or an error; a fixed text when it has none. */
export function failureMessage(failure: unknown): string {
  if (typeof failure === 'string') return failure !== '' ? failure : UNKNOWN_ERROR_TEXT;
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return UNKNOWN_ERROR_TEXT;
}

function byteCount(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

const BUSY: readonly UpdateStatus[] = ['checking', 'downloading', 'installing'];

export class UpdateManager {
  #state: UpdateState = { status: 'idle' };
  #pending: PendingUpdate | null = null;
  #listeners: { listener: () => void }[] = [];
  // Each install gets its own number, so progress that arrives after it ended (late channel
  // messages after a failure or after the service returned) changes nothing.
  #installRun = 0;
  readonly #service: UpdateService;
  readonly #inShell: () => boolean;
  readonly #autoInstallOnLaunch: () => boolean;
  readonly #storage: KeyValueStorage;
  readonly #now: () => number;

  constructor(options: UpdateManagerOptions = {}) {
    this.#service = options.service ?? shellUpdateService;
    this.#inShell = options.inShell ?? isInShell;
    this.#autoInstallOnLaunch = options.autoInstallOnLaunch ?? (() => getUpdateSettings().autoInstallOnLaunch);
    this.#storage = options.storage ?? pageStorage;
    this.#now = options.now ?? Date.now;
  }

  get = (): UpdateState => this.#state;

  /** The listener is called without arguments after every state change. */
  subscribe = (listener: () => void): (() => void) => {
    const entry = { listener };
    this.#listeners = [...this.#listeners, entry];
    return () => {
      this.#listeners = this.#listeners.filter((other) => other !== entry);
    };
  };

  #publish(next: UpdateState): void {
    this.#state = next;
    for (const entry of [...this.#listeners]) entry.listener();
  }

  check = async (trigger: CheckTrigger): Promise<void> => {
    if (!this.#inShell() || BUSY.includes(this.#state.status)) return;
    this.#publish({ status: 'checking' });
    let update: PendingUpdate | null;
    try {
      update = await this.#service.checkForUpdate();
    } catch (failure) {
      this.#pending = null;
      this.#publish({ status: 'error', message: failureMessage(failure) });
      return;
    }
    if (!update) {
      this.#pending = null;
      this.#publish({ status: 'up-to-date', checkedAt: this.#now() });
      return;
    }
    this.#pending = update;
    if (update.installKind === 'system') {
      this.#publish({ status: 'available', version: update.version, notes: update.body, systemInstall: true });
      return;
    }
    this.#publish({ status: 'available', version: update.version, notes: update.body });
    if (
      trigger === 'launch' &&
      this.#autoInstallOnLaunch() &&
      shouldAutoInstall(update.version, this.#now(), this.#storage)
    ) {
      rememberAutoAttempt(update.version, this.#now(), this.#storage);
      void this.install();
    }
  };

  install = async (): Promise<void> => {
    const update = this.#pending;
    if (!update || this.#state.status !== 'available' || update.installKind === 'system') return;
    const run = ++this.#installRun;
    const version = update.version;
    let received = 0;
    let total: number | null = null;
    const downloading = () => this.#publish({ status: 'downloading', version, received, total });
    downloading();

    const onEvent = (message: DownloadEvent) => {
      if (run !== this.#installRun || this.#state.status !== 'downloading') return;
      switch (message.event) {
        case 'Started':
          total = byteCount(message.data?.contentLength);
          downloading();
          break;
        case 'Progress':
          received += byteCount(message.data?.chunkLength) ?? 0;
          downloading();
          break;
        case 'Finished':
          this.#publish({ status: 'installing', version });
          break;
      }
    };

    try {
      await this.#service.downloadAndInstall(update.rid, onEvent);
      // "Finished" may have come on the channel already, or arrive only after this.
      if (this.get().status !== 'installing') this.#publish({ status: 'installing', version });
      await this.#service.restartApp();
    } catch (failure) {
      this.#installRun++;
      this.#pending = null;
      this.#publish({ status: 'error', message: failureMessage(failure) });
    }
  };

  /** A launch check now and an automatic one every 6 hours; yields what stops the periodic checks. */
  start = (): (() => void) => {
    void this.check('launch');
    const timer = setInterval(() => void this.check('auto'), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  };
}

/** The one manager of the UI layer. */
export const updateManager = new UpdateManager();
