// Says a short text to a screen reader, wherever focus is: in the shell through the window's own
// accessible announcement (this web view's live regions are not spoken by every screen reader),
// in a browser through a live region of the page.

import { isInShell } from '../bridge/core';
import { getCurrentWindow } from '../bridge/window';

const REGION_ID = 'lm-announcer';

function pageRegion(): HTMLElement {
  let region = document.getElementById(REGION_ID);
  if (!region) {
    region = document.createElement('div');
    region.id = REGION_ID;
    region.className = 'lm-sr-only';
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    document.body.appendChild(region);
  }
  return region;
}

export async function announce(text: string): Promise<void> {
  const line = text.trim();
  if (!line) return;
  if (!isInShell()) {
    // Only a region that is already in the page announces its new text.
    const fresh = !document.getElementById(REGION_ID);
    const region = pageRegion();
    if (fresh) await new Promise((resolve) => setTimeout(resolve, 100));
    region.textContent = line;
    return;
  }
  try {
    await getCurrentWindow().announce(line);
  } catch {
    // Best effort, like the other calls into the desktop.
  }
}
