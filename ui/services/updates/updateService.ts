// The shell's update service, reached through the command bridge: a check that hands back the
// pending update, a download-and-install step that reports progress on a channel, and a restart.
import { Channel } from '../../bridge/channel';
import { invoke } from '../../bridge/core';
import { isRecord } from '../jsonBody';

/** What the shell hands back for an available update; `rid` names the update object it holds. */
export interface PendingUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  /** Release notes, or null when there are none. */
  body: string | null;
  rawJson: unknown;
  /**
   * "system" when the program sits where the member cannot write (a package manager's install):
   * only that package manager can update it, so nothing is downloaded.
   */
  installKind: 'user' | 'system';
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateService {
  /** The pending update, or null when the installed version is the newest. */
  checkForUpdate(): Promise<PendingUpdate | null>;
  downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restartApp(): Promise<void>;
}

function optionalText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/**
 * Null means "no update". Anything else must name the update object and its version: installing
 * from a half-read answer is impossible, and calling it "up to date" would hide the problem.
 */
export function parsePendingUpdate(answer: unknown): PendingUpdate | null {
  if (answer === null || answer === undefined) return null;
  if (!isRecord(answer) || typeof answer.rid !== 'number' || optionalText(answer.version) === null) {
    throw new Error('malformed update check answer');
  }
  return {
    rid: answer.rid,
    currentVersion: typeof answer.currentVersion === 'string' ? answer.currentVersion : '',
    version: answer.version as string,
    date: optionalText(answer.date),
    body: optionalText(answer.body),
    rawJson: answer.rawJson,
    installKind: answer.installKind === 'system' ? 'system' : 'user',
  };
}

export const shellUpdateService: UpdateService = {
  async checkForUpdate() {
    return parsePendingUpdate(await invoke<unknown>('plugin:updater|check'));
  },
  async downloadAndInstall(rid, onEvent) {
    const channel = new Channel<DownloadEvent>(onEvent);
    await invoke<null>('plugin:updater|download_and_install', { onEvent: channel, rid });
  },
  async restartApp() {
    await invoke<null>('plugin:process|restart');
  },
};
