import { settings } from '../config';
import { invoke, isInShell } from '../bridge/core';

/** Opens the web login page in the member's default browser (a new window in a plain browser). */
export async function openLoginPage(url: string = settings.loginPageUrl): Promise<void> {
  if (isInShell()) {
    await invoke<null>('plugin:opener|open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}
