// The OS notification service. Inside the shell the page's Notification is backed by the shell's
// notification commands; outside it nothing is shown.
import { invoke, isInShell } from '../../bridge/core';

export interface OsNotification {
  /** Notifications with the same id replace each other. */
  id: number;
  title: string;
  body: string;
  silent: boolean;
}

function pageNotification(): typeof Notification | undefined {
  return typeof Notification === 'function' ? Notification : undefined;
}

async function isPermissionGranted(): Promise<boolean> {
  const known = pageNotification()?.permission;
  if (known === 'granted' || known === 'denied') return known === 'granted';
  return (await invoke<boolean | null>('plugin:notification|is_permission_granted')) === true;
}

async function requestPermission(): Promise<void> {
  const page = pageNotification();
  if (page) await page.requestPermission();
  else await invoke<string>('plugin:notification|request_permission');
}

/** Asks for permission when it is not granted yet. Notifications are sent whatever the answer. */
export async function ensureNotificationPermission(): Promise<void> {
  if (!isInShell()) return;
  try {
    if (!(await isPermissionGranted())) await requestPermission();
  } catch {
    // The OS may still show them; nothing to tell the member.
  }
}

export function sendOsNotification(notification: OsNotification): void {
  if (!isInShell()) return;
  const { id, title, body, silent } = notification;
  try {
    const page = pageNotification();
    if (page) {
      // The shell's notification service takes the id along with the usual options.
      const options: NotificationOptions & { id: number } = { id, body, silent };
      new page(title, options);
    } else {
      invoke<null>('plugin:notification|notify', { options: { id, title, body, silent } }).catch(() => undefined);
    }
  } catch {
    // Best effort.
  }
}
