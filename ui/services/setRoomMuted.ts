import { codeOf, statusOf } from './ApiError';
import { chatApiClient, type ChatApiClient } from './ChatApiClient';
import { roomPrefsStore, type RoomPrefsStore } from './RoomPrefs';
import { serverMutes, type ServerMutes } from './serverMutes';
import type { RoomKey } from './wire';

export type SetRoomMutedResult = 'ok' | 'limit' | 'error';

export interface MuteDeps {
  api: Pick<ChatApiClient, 'setChatRoomMuted'>;
  prefs: Pick<RoomPrefsStore, 'getRoomPrefs' | 'removeLocalMutes'>;
  mutes: Pick<ServerMutes, 'markServerMuted'>;
}

const defaults: MuteDeps = { api: chatApiClient, prefs: roomPrefsStore, mutes: serverMutes };

export async function setRoomMuted(
  token: string,
  key: RoomKey,
  muted: boolean,
  deps: MuteDeps = defaults,
): Promise<SetRoomMutedResult> {
  try {
    const answer = await deps.api.setChatRoomMuted(token, key, muted);
    // The service's word wins: it may refuse to change the state without failing the call.
    deps.mutes.markServerMuted(key, typeof answer?.muted === 'boolean' ? answer.muted : muted);
    deps.prefs.removeLocalMutes([key]);
    return 'ok';
  } catch (error) {
    return statusOf(error) === 409 && codeOf(error) === 'mute_limit' ? 'limit' : 'error';
  }
}
