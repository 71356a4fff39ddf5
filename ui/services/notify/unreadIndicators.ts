// The unread total as the window title, the tray tooltip and the launcher badge; the tooltip also
// says when quiet hours hold.
import { invoke, isInShell } from '../../bridge/core';
import { getCurrentWindow } from '../../bridge/window';
import { getNotifySettings } from '../NotifySettings';
import { isQuietAt } from './quietHours';

export const UNREAD_CAP = 99;
export const QUIET_TOOLTIP_SUFFIX = ' · 방해 금지 시간';

export interface UnreadTexts {
  title: string;
  tooltip: string;
  badge: number;
}

/** Pure: what each indicator shows for a total. A total of 0 shows no number even when capped. */
export function unreadTexts(count: number, capped: boolean, quiet = false): UnreadTexts {
  const texts = countTexts(count, capped);
  return quiet ? { ...texts, tooltip: texts.tooltip + QUIET_TOOLTIP_SUFFIX } : texts;
}

function countTexts(count: number, capped: boolean): UnreadTexts {
  const n = Number.isFinite(count) ? Math.floor(count) : 0;
  if (n <= 0) return { title: '루모라', tooltip: '루모라 채팅', badge: 0 };
  const full = capped || n >= UNREAD_CAP;
  const label = full ? '99+' : String(n);
  return {
    title: `(${label}) 루모라`,
    tooltip: `루모라 채팅 — 안 읽은 메시지 ${label}개`,
    badge: full ? UNREAD_CAP : n,
  };
}

/** The total shown last: the tooltip is redrawn from it when quiet hours begin or end. */
let shown = { count: 0, capped: false };

function quietNow(): boolean {
  return isQuietAt(getNotifySettings().quietHours, new Date());
}

/** Best effort, in order; the first failure skips the rest, and the next call tries again. */
export async function applyUnreadIndicators(count: number, capped: boolean): Promise<void> {
  shown = { count, capped };
  if (!isInShell()) return;
  const texts = unreadTexts(count, capped, quietNow());
  try {
    await getCurrentWindow().setTitle(texts.title);
    await invoke<null>('tray_set_tooltip', { text: texts.tooltip });
    await invoke<null>('set_unread_badge', { count: texts.badge });
  } catch {
    // Swallowed: nothing the member could act on.
  }
}

/** Redraws the tray tooltip alone, for the last total, with the quiet-hours state of now. */
export async function applyTrayTooltip(): Promise<void> {
  if (!isInShell()) return;
  try {
    await invoke<null>('tray_set_tooltip', { text: unreadTexts(shown.count, shown.capped, quietNow()).tooltip });
  } catch {
    // As above: nothing the member could act on.
  }
}
