import { settings } from '../config';

export const CLIENT_KIND = 'desktop';

/** Headers of every chat call and of the presence call, in the order they are sent. */
export function chatHeaders(token?: string | null): Record<string, string> {
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    'X-Kestrel-Client': CLIENT_KIND,
    'X-Kestrel-Client-Version': settings.appVersion,
  };
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}
