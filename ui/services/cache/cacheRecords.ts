// The shapes kept in the local cache and the checks every entry passes when it is read back. The
// cache is our own file on disk, but it outlives program versions and can be damaged: anything
// that does not pass is treated as a damaged cache.

import type { ChatMessage, MemberProfile, MentionRef, ReplyPreview, RoomKey, RoomSummary } from '../wire';

/** Raised whenever the stored records change shape: an older or newer cache is dropped whole. */
export const CACHE_FORMAT = 2;

export const MAX_CACHED_ROOMS = 50;
export const MAX_CACHED_MESSAGES = 200;
/** Room list rows kept; a list longer than any member has is taken as damage. */
export const MAX_CACHED_ROWS = 1000;
export const MAX_OUTBOX_ITEMS = 100;
/** Longest text field read back (a message is at most 1000 characters; media and names add some). */
export const MAX_TEXT_LENGTH = 4000;

export interface CacheMeta {
  format: number;
  /** The member the cache belongs to. */
  owner: string;
}

export interface CachedRoomList {
  rows: RoomSummary[];
  dmEnabled: boolean;
}

export interface CachedRoom {
  messages: ChatMessage[];
}

/**
 * When the member last opened each kept room (ms); the least recent room is dropped first. Kept
 * apart from the rooms so that a start reads it without reading any room's messages.
 */
export type OpenedRooms = Record<RoomKey, number>;

/** Pictures a waiting message carries, as prepared for upload (bytes, not a file on disk). */
export const MAX_OUTBOX_PICTURES_PER_MESSAGE = 5;
/** One prepared picture is at most this large (the preparing step aims at 4.5 MiB). */
export const MAX_OUTBOX_PICTURE_BYTES = 6 * 1024 * 1024;
/** All waiting pictures together: the outbox is written whole at every change. */
export const MAX_OUTBOX_PICTURE_TOTAL_BYTES = 30 * 1024 * 1024;

export interface QueuedPicture {
  bytes: ArrayBuffer;
  width: number;
  height: number;
}

/** A message written while the service could not be reached, waiting to be sent. */
export interface OutboxItem {
  clientMsgId: string;
  roomKey: RoomKey;
  content: string;
  mentions: MentionRef[];
  replyTo: ReplyPreview | null;
  createdAt: number;
  /** Uploaded when the connection is back, just before the message goes. */
  pictures?: QueuedPicture[];
  /** A final refusal's text: the member sees it and may cancel the message. */
  failure?: string;
}

export const META_KEY = 'meta';
export const PROFILE_KEY = 'profile';
export const ROOM_LIST_KEY = 'rooms';
export const OUTBOX_KEY = 'outbox';
export const OPENED_KEY = 'opened';
/** What a start reads: everything but the rooms' messages, which are read as each room opens. */
export const START_KEYS = [META_KEY, PROFILE_KEY, ROOM_LIST_KEY, OUTBOX_KEY, OPENED_KEY] as const;
const ROOM_PREFIX = 'room:';

export function roomEntryKey(roomKey: RoomKey): string {
  return ROOM_PREFIX + roomKey;
}

export function roomKeyOfEntry(key: string): RoomKey | null {
  return key.startsWith(ROOM_PREFIX) ? key.slice(ROOM_PREFIX.length) : null;
}

type Rec = Record<string, unknown>;

function isRecord(value: unknown): value is Rec {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isText(value: unknown, max = MAX_TEXT_LENGTH): value is string {
  return typeof value === 'string' && value.length <= max;
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

/**
 * The format before rooms' open times moved to their own entry. Its profile, list and outbox read
 * as they are; its rooms are let go (they fill again as rooms open), so an upgrade keeps the
 * messages waiting to be sent.
 */
export const PREVIOUS_CACHE_FORMAT = 1;

export function isCacheMeta(value: unknown, format = CACHE_FORMAT): value is CacheMeta {
  return isRecord(value) && value.format === format && isText(value.owner, 200) && value.owner !== '';
}

export function isCachedProfile(value: unknown): value is MemberProfile {
  return isRecord(value) && isText(value.user_id, 200) && value.user_id !== '';
}

function isRow(value: unknown): value is RoomSummary {
  if (!isRecord(value) || !isText(value.roomId, 200) || !isCount(value.unreadCount)) return false;
  const last = value.lastMessage;
  return last === null || (isRecord(last) && isCount(last.seq));
}

export function isCachedRoomList(value: unknown): value is CachedRoomList {
  return (
    isRecord(value) &&
    typeof value.dmEnabled === 'boolean' &&
    Array.isArray(value.rows) &&
    value.rows.length <= MAX_CACHED_ROWS &&
    value.rows.every(isRow)
  );
}

function isMessage(value: unknown): value is ChatMessage {
  return (
    isRecord(value) &&
    Number.isInteger(value.seq) &&
    isText(value.id, 200) &&
    isText(value.room_id, 200) &&
    isText(value.sender_id, 200) &&
    isText(value.content) &&
    isText(value.created_at, 100)
  );
}

/** Messages ascending by `seq`, as the room window holds them. */
export function isCachedRoom(value: unknown): value is CachedRoom {
  if (!isRecord(value) || !Array.isArray(value.messages)) return false;
  const { messages } = value;
  if (messages.length > MAX_CACHED_MESSAGES || !messages.every(isMessage)) return false;
  return messages.every((message, index) => index === 0 || (messages[index - 1] as ChatMessage).seq < message.seq);
}

export function isOpenedRooms(value: unknown): value is OpenedRooms {
  if (!isRecord(value)) return false;
  const entries = Object.entries(value);
  return entries.length <= MAX_CACHED_ROOMS && entries.every(([key, at]) => key.length <= 200 && isCount(at));
}

function isQueuedPicture(value: unknown): value is QueuedPicture {
  return (
    isRecord(value) &&
    value.bytes instanceof ArrayBuffer &&
    value.bytes.byteLength <= MAX_OUTBOX_PICTURE_BYTES &&
    isCount(value.width) &&
    isCount(value.height)
  );
}

function isPictures(value: unknown): value is QueuedPicture[] | undefined {
  return (
    value === undefined ||
    (Array.isArray(value) && value.length <= MAX_OUTBOX_PICTURES_PER_MESSAGE && value.every(isQueuedPicture))
  );
}

/** Bytes of all pictures waiting in `items`. */
export function outboxPictureBytes(items: readonly OutboxItem[]): number {
  let total = 0;
  for (const item of items) for (const picture of item.pictures ?? []) total += picture.bytes.byteLength;
  return total;
}

function isOutboxItem(value: unknown): value is OutboxItem {
  return (
    isRecord(value) &&
    isPictures(value.pictures) &&
    isText(value.clientMsgId, 200) &&
    isText(value.roomKey, 200) &&
    isText(value.content) &&
    Array.isArray(value.mentions) &&
    (value.replyTo === null || isRecord(value.replyTo)) &&
    isCount(value.createdAt) &&
    (value.failure === undefined || isText(value.failure, 500))
  );
}

export function isOutbox(value: unknown): value is OutboxItem[] {
  return (
    Array.isArray(value) &&
    value.length <= MAX_OUTBOX_ITEMS &&
    value.every(isOutboxItem) &&
    outboxPictureBytes(value) <= MAX_OUTBOX_PICTURE_TOTAL_BYTES
  );
}
