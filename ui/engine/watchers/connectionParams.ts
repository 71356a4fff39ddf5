// What one (re)connection needs: a fresh realtime token from the REST API and the deployment's
// realtime endpoint. One token serves every room.

import { settings } from '../../config';
import { ApiError } from '../../services/ApiError';
import { chatApiClient } from '../../services/ChatApiClient';
import type { RealtimeEndpoint } from './realtimeConnection';

export interface ConnectionParams extends RealtimeEndpoint {
  token: string;
  /** Seconds. */
  expiresIn: number;
  /** The room's topic (open-room watcher only). */
  topic?: string;
}

export async function fetchConnectionParams(sessionToken: string, topic?: string): Promise<ConnectionParams> {
  const reply = await chatApiClient.getChatRealtimeToken(sessionToken);
  if (typeof reply?.token !== 'string' || reply.token === '') throw new ApiError('실시간 토큰 발급 실패');
  const params: ConnectionParams = {
    token: reply.token,
    expiresIn: typeof reply.expiresIn === 'number' ? reply.expiresIn : 0,
    url: settings.realtimeUrl,
    key: settings.realtimeKey,
  };
  if (topic !== undefined) params.topic = topic;
  return params;
}
