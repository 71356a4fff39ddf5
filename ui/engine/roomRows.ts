// Rules of the room lists: titles, badges, accessible labels and the order of rows.

import { roomKindOf } from './roomKey';
import type {
  DmRoomsAnswer,
  RoomKey,
  RoomKind,
  RoomPeer,
  RoomSummary,
  UnreadTotals,
} from '../services/wire';

/** DM rows of the DM list may come without a kind; the key tells it then. */
export function rowKind(row: Pick<RoomSummary, 'kind' | 'roomId'>): RoomKind {
  return row.kind ?? roomKindOf(row.roomId);
}

export function roomDisplayTitle(row: RoomSummary): string {
  switch (rowKind(row)) {
    case 'global':
      return '전체 채팅';
    case 'group':
      return row.name || '그룹 채팅';
    case 'dm':
      return row.peer?.nickname || '회원';
  }
}

export interface RoomTitle {
  title: string;
  kind: RoomKind;
  peer?: RoomPeer;
}

export function roomTitleForKey(key: RoomKey, rows: readonly RoomSummary[]): RoomTitle {
  const row = rows.find((candidate) => candidate.roomId === key);
  if (row) {
    const kind = rowKind(row);
    const title: RoomTitle = { title: roomDisplayTitle(row), kind };
    if (kind === 'dm' && row.peer) title.peer = row.peer;
    return title;
  }
  if (key === 'global') return { title: '전체 채팅', kind: 'global' };
  if (key.startsWith('group:')) return { title: '그룹 채팅', kind: 'group' };
  return { title: '1:1 채팅', kind: 'dm' };
}

/** "99+", the count, or null for no badge. */
export function unreadBadgeText(row: RoomSummary): string | null {
  // Only the open chat and group rooms are capped by the service; a DM's flag means nothing.
  if (rowKind(row) !== 'dm' && row.unreadCapped === true) return '99+';
  const count = row.unreadCount;
  if (typeof count !== 'number' || !(count > 0)) return null;
  return count >= 99 ? '99+' : String(count);
}

/** What a row shows besides its title, time and badge; read after them in the row's name. */
export interface RowLabelExtras {
  pinned?: boolean;
  muted?: boolean;
  /** The preview line as shown. */
  preview?: string | null;
}

export function roomRowLabel(row: RoomSummary, timeText?: string | null, extras: RowLabelExtras = {}): string {
  const kind = rowKind(row);
  const parts = [
    kind === 'global' ? '전체 채팅' : kind === 'dm' ? `${roomDisplayTitle(row)}님과의 1:1 채팅` : roomDisplayTitle(row),
  ];
  if (extras.pinned) parts.push('고정된 대화');
  if (extras.muted) parts.push('알림 끔');
  const badge = unreadBadgeText(row);
  if (badge) parts.push(`안 읽음 ${badge}건`);
  if (timeText) parts.push(`마지막 메시지 ${timeText}`);
  if (extras.preview) parts.push(extras.preview);
  return parts.join(', ');
}

export function roomPreview(row: RoomSummary): string | null {
  return row.lastMessage ? row.lastMessage.excerpt : null;
}

function lastMessageTime(row: RoomSummary): number {
  const time = row.lastMessage ? Date.parse(row.lastMessage.created_at) : Number.NaN;
  return Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
}

/**
 * Interleaves group rows (newest first) into the server-ordered rows: a group row goes before the
 * first row it is strictly newer than; on a tie the server's row comes first.
 */
export function orderRoomRows(items: readonly RoomSummary[], groupRows: readonly RoomSummary[]): RoomSummary[] {
  const groups = groupRows
    .map((row) => ({ row, time: lastMessageTime(row) }))
    .sort((a, b) => (a.time === b.time ? 0 : a.time > b.time ? -1 : 1));
  const ordered: RoomSummary[] = [];
  let next = 0;
  for (const item of items) {
    const time = lastMessageTime(item);
    while (next < groups.length && groups[next]!.time > time) ordered.push(groups[next++]!.row);
    ordered.push(item);
  }
  while (next < groups.length) ordered.push(groups[next++]!.row);
  return ordered;
}

/** Pinned rows first, each part keeping its current order (not the order of pinning). */
export function pinnedFirst(rows: readonly RoomSummary[], pinned: readonly RoomKey[]): RoomSummary[] {
  const pins = new Set(pinned);
  return [...rows.filter((row) => pins.has(row.roomId)), ...rows.filter((row) => !pins.has(row.roomId))];
}

export interface FallbackRoomList {
  rows: RoomSummary[];
  dmEnabled: boolean;
}

/**
 * The room list built from the unread totals and the DM list, for a service without the combined
 * rooms call. `dmRooms` is null when DMs are switched off for the member.
 */
export function fallbackRoomList(dmRooms: DmRoomsAnswer | null, unread: UnreadTotals): FallbackRoomList {
  const rows: RoomSummary[] = [
    {
      kind: 'global',
      roomId: 'global',
      lastMessage: null,
      unreadCount: unread.unread_count ?? 0,
      unreadCapped: unread.unread_capped === true,
    },
  ];
  for (const item of dmRooms?.items ?? []) {
    const row: RoomSummary = {
      kind: 'dm',
      roomId: item.roomId,
      lastMessage: item.lastMessage ? { ...item.lastMessage, sender_nickname: null } : null,
      unreadCount: item.unreadCount,
    };
    if (item.peer) row.peer = item.peer;
    rows.push(row);
  }
  return { rows, dmEnabled: dmRooms !== null };
}

/** The DM list failed because DMs are switched off for the member, not because of a fault. */
export function isDmFeatureDisabled(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const { status, code } = error as { status?: unknown; code?: unknown };
  return status === 503 && code === 'feature_disabled';
}

/**
 * Loads the fallback list: the DM list may be switched off (then there are no DM rows); any other
 * failure of either call fails the whole load.
 */
export async function loadFallbackRoomList(
  getDmRooms: () => Promise<DmRoomsAnswer>,
  getUnread: () => Promise<UnreadTotals>,
): Promise<FallbackRoomList> {
  const dmRooms = getDmRooms().catch((error: unknown) => {
    if (isDmFeatureDisabled(error)) return null;
    throw error;
  });
  const [dms, unread] = await Promise.all([dmRooms, getUnread()]);
  return fallbackRoomList(dms, unread);
}
