import { settings } from '../config';
import { apiFetch } from './apiFetch';
import { chatHeaders } from './chatHeaders';
import type { PresenceState } from './wire';

// Presence is fire-and-forget: the answer body is never read and a refusal here does not end the
// session (the next chat call will, if the token really is dead).
export async function sendPresence(
  token: string,
  state: PresenceState,
  baseUrl: string = settings.apiBaseUrl,
): Promise<void> {
  const answer = await apiFetch(`${baseUrl}/chat/presence`, {
    method: 'POST',
    headers: chatHeaders(token),
    body: JSON.stringify({ state }),
    discardBody: true,
  });
  if (!answer.ok) throw new Error(`presence ${answer.status}`);
}
