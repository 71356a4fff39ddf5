import { codeOf, statusOf } from './ApiError';
import { chatApiClient, type ChatApiClient } from './ChatApiClient';
import { isMuteMigrationMarked, markMuteMigration } from './markers';
import { roomPrefsStore, type RoomPrefsStore } from './RoomPrefs';
import { rowMuteState, serverMutes, type ServerMutes } from './serverMutes';
import { pageStorage, type KeyValueStorage } from './storage';
import type { RoomKey, RoomSummary } from './wire';

// Older versions kept every mute locally. Once the service keeps mute state, those mutes move there,
// one room at a time, once per start of the app; what cannot move yet stays local and keeps working.

export interface MigrationDeps {
  api: Pick<ChatApiClient, 'setChatRoomMuted'>;
  prefs: Pick<RoomPrefsStore, 'getRoomPrefs' | 'removeLocalMutes'>;
  mutes: Pick<ServerMutes, 'markServerMuted'>;
  storage: KeyValueStorage;
}

/** Failures that mean the room is gone or not the member's: the local entry is dropped. */
function roomIsGone(error: unknown): boolean {
  const status = statusOf(error);
  return status === 403 || status === 404 || (status === 400 && codeOf(error) === 'invalid_room');
}

export function createMuteMigration(deps: MigrationDeps) {
  let ran = false;

  return async function migrateLocalMutes(token: string, rows: readonly RoomSummary[]): Promise<void> {
    if (ran) return;
    if (isMuteMigrationMarked(deps.storage)) {
      ran = true;
      return;
    }
    const localMutes = deps.prefs.getRoomPrefs().muted;
    if (localMutes.length === 0) {
      ran = true;
      markMuteMigration(deps.storage);
      return;
    }
    const byKey = new Map<RoomKey, RoomSummary>();
    for (const row of rows) if (row.kind !== 'global' && row.roomId !== 'global') byKey.set(row.roomId, row);
    // The service does not keep mute state yet: try again with the next list.
    if (![...byKey.values()].some((row) => typeof row.muted === 'boolean')) return;
    ran = true;

    const resolved: RoomKey[] = [];
    for (const key of [...localMutes]) {
      if (!key.startsWith('dm:') && !key.startsWith('group:')) {
        resolved.push(key);
        continue;
      }
      const row = byKey.get(key);
      const state = rowMuteState(row);
      if (state === true) {
        resolved.push(key);
        continue;
      }
      if (row && state === null) continue;
      try {
        const answer = await deps.api.setChatRoomMuted(token, key, true);
        deps.mutes.markServerMuted(key, typeof answer?.muted === 'boolean' ? answer.muted : true);
        resolved.push(key);
      } catch (error) {
        if (roomIsGone(error)) resolved.push(key);
      }
    }
    // Works on the record held now, so mutes toggled meanwhile survive.
    deps.prefs.removeLocalMutes(resolved);
    if (deps.prefs.getRoomPrefs().muted.length === 0) markMuteMigration(deps.storage);
  };
}

export const migrateLocalMutes = createMuteMigration({
  api: chatApiClient,
  prefs: roomPrefsStore,
  mutes: serverMutes,
  storage: pageStorage,
});
