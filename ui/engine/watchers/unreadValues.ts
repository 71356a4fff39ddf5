// The unread totals the UI shows, read defensively from the service's answer.

import type { UnreadTotals } from '../../services/wire';

export interface UnreadValues {
  /** All rooms, groups included. */
  unread: number;
  dmUnread: number;
  groupUnread: number;
  capped: boolean;
}

export const NO_UNREAD: UnreadValues = { unread: 0, dmUnread: 0, groupUnread: 0, capped: false };

function finiteOrZero(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function unreadValuesOf(totals: UnreadTotals | null | undefined): UnreadValues {
  const answer: UnreadTotals = totals ?? {};
  const group = answer.group_unread_count;
  const groupUnread = typeof group === 'number' && Number.isFinite(group) && group > 0 ? Math.floor(group) : 0;
  // Older services report only `unread_count`; the group rooms were never part of either.
  const base = answer.total_unread_count ?? answer.unread_count;
  const dm = answer.dm_unread_count;
  return {
    unread: finiteOrZero(base) + groupUnread,
    dmUnread: typeof dm === 'number' ? dm : 0,
    groupUnread,
    capped: answer.unread_capped === true,
  };
}
