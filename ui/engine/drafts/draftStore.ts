// Unsent text of each room, per signed-in member, kept in local storage across restarts.
// One record under its own key, read once, held in memory and written back whole on each change.

import { isRecord } from '../../services/jsonBody';
import { readJson, writeKey, type KeyValueStorage } from '../../services/storage';
import type { ChatMessage, MentionRef, RoomKey } from '../../services/wire';

export const DRAFTS_KEY = 'lm_drafts';
/** Rooms kept at most, over all members; the least recently written go first. */
export const DRAFT_ROOM_CAP = 50;
/** Stored text is cut here: well above what a message may hold, so nothing real is lost. */
export const DRAFT_TEXT_LIMIT = 10_000;
const MENTION_LIMIT = 50;
const REPLY_CONTENT_LIMIT = 500;
const ID_LIMIT = 200;

export interface Draft {
  text: string;
  /** The message the draft answers, cut down to what the reply bar and the send need. */
  replyTo: ChatMessage | null;
  mentions: MentionRef[];
  /** Pictures were attached when the draft was left; they are not kept. */
  hadPictures: boolean;
  /** Epoch ms of the last write: orders the cap. */
  at: number;
}

interface Entry extends Draft {
  user: string;
  room: RoomKey;
}

export type DraftInput = Omit<Draft, 'at'>;

function shortString(value: unknown, limit: number): string | null {
  return typeof value === 'string' && value.length <= limit ? value : null;
}

/** Only what the reply bar and the reply summary read. */
export function compactReply(message: ChatMessage): ChatMessage {
  const media = Array.isArray(message.media) ? message.media : [];
  const first = media[0];
  const compact: ChatMessage = {
    id: String(message.id).slice(0, ID_LIMIT),
    seq: message.seq,
    room_id: String(message.room_id).slice(0, ID_LIMIT),
    sender_id: String(message.sender_id).slice(0, ID_LIMIT),
    sender_nickname: String(message.sender_nickname).slice(0, ID_LIMIT),
    sender_avatar_url: null,
    content: (message.content ?? '').slice(0, REPLY_CONTENT_LIMIT),
    created_at: String(message.created_at).slice(0, ID_LIMIT),
    client_msg_id: String(message.client_msg_id ?? '').slice(0, ID_LIMIT),
  };
  if (first) compact.media = [{ type: first.type === 'video' ? 'video' : 'image', path: '' }];
  return compact;
}

function parseReply(value: unknown): ChatMessage | null {
  if (!isRecord(value)) return null;
  const seq = value.seq;
  const fields = ['id', 'room_id', 'sender_id', 'sender_nickname', 'created_at', 'client_msg_id'] as const;
  if (typeof seq !== 'number' || !Number.isFinite(seq)) return null;
  if (fields.some((field) => shortString(value[field], ID_LIMIT) === null)) return null;
  const content = shortString(value.content, REPLY_CONTENT_LIMIT);
  if (content === null) return null;
  return compactReply(value as unknown as ChatMessage);
}

function parseMentions(value: unknown): MentionRef[] {
  if (!Array.isArray(value)) return [];
  const mentions: MentionRef[] = [];
  for (const item of value.slice(0, MENTION_LIMIT)) {
    if (!isRecord(item)) continue;
    const userId = shortString(item.userId, ID_LIMIT);
    const nickname = shortString(item.nickname, ID_LIMIT);
    if (userId !== null && nickname !== null) mentions.push({ userId, nickname });
  }
  return mentions;
}

function parseEntry(value: unknown): Entry | null {
  if (!isRecord(value)) return null;
  const user = shortString(value.user, ID_LIMIT);
  const room = shortString(value.room, ID_LIMIT);
  const text = shortString(value.text, DRAFT_TEXT_LIMIT);
  if (user === null || room === null || text === null) return null;
  const at = typeof value.at === 'number' && Number.isFinite(value.at) ? value.at : 0;
  return {
    user,
    room,
    text,
    replyTo: parseReply(value.replyTo),
    mentions: parseMentions(value.mentions),
    hadPictures: value.hadPictures === true,
    at,
  };
}

/** Whatever is unreadable is dropped entry by entry; the cap holds even for a hand-edited record. */
export function parseDrafts(stored: unknown): Entry[] {
  if (!isRecord(stored) || !Array.isArray(stored.drafts)) return [];
  const entries: Entry[] = [];
  const seen = new Set<string>();
  for (const raw of stored.drafts.slice(0, DRAFT_ROOM_CAP * 2)) {
    const entry = parseEntry(raw);
    if (!entry || !isWorthKeeping(entry)) continue;
    const id = `${entry.user}\n${entry.room}`;
    if (seen.has(id)) continue;
    seen.add(id);
    entries.push(entry);
  }
  return newestFirst(entries).slice(0, DRAFT_ROOM_CAP);
}

function newestFirst(entries: Entry[]): Entry[] {
  return [...entries].sort((a, b) => b.at - a.at);
}

function isWorthKeeping(draft: DraftInput): boolean {
  return draft.text.trim() !== '' || draft.replyTo !== null;
}

export interface DraftStore {
  get(user: string, room: RoomKey): Draft | null;
  /** Stores the draft; one with no text and no reply removes the room's draft instead. */
  put(user: string, room: RoomKey, draft: DraftInput): void;
  remove(user: string, room: RoomKey): void;
  rooms(user: string): ReadonlySet<RoomKey>;
  /** Forgets every draft of every member; writes begun before it are dropped. */
  clearAll(): void;
  /** Rises with each clearAll: a writer holding an older value writes nothing. */
  generation(): number;
  subscribe(listener: () => void): () => void;
}

export function createDraftStore(storage: KeyValueStorage, now: () => number = Date.now): DraftStore {
  let held: Entry[] | null = null;
  let generation = 0;
  let listeners: { listener: () => void }[] = [];

  const entries = (): Entry[] => (held ??= parseDrafts(readJson(storage, DRAFTS_KEY)));
  const save = (next: Entry[]) => {
    held = next;
    writeKey(storage, DRAFTS_KEY, JSON.stringify({ v: 1, drafts: next }));
    for (const entry of [...listeners]) entry.listener();
  };
  const others = (user: string, room: RoomKey) => entries().filter((e) => e.user !== user || e.room !== room);

  return {
    get(user, room) {
      const found = entries().find((e) => e.user === user && e.room === room);
      if (!found) return null;
      const { user: _user, room: _room, ...draft } = found;
      return draft;
    },
    put(user, room, draft) {
      if (!isWorthKeeping(draft)) {
        this.remove(user, room);
        return;
      }
      const entry: Entry = {
        user,
        room,
        text: draft.text.slice(0, DRAFT_TEXT_LIMIT),
        replyTo: draft.replyTo ? compactReply(draft.replyTo) : null,
        mentions: draft.mentions.slice(0, MENTION_LIMIT),
        hadPictures: draft.hadPictures,
        at: now(),
      };
      save([entry, ...newestFirst(others(user, room))].slice(0, DRAFT_ROOM_CAP));
    },
    remove(user, room) {
      const rest = others(user, room);
      if (rest.length !== entries().length) save(rest);
    },
    rooms(user) {
      return new Set(entries().filter((e) => e.user === user).map((e) => e.room));
    },
    clearAll() {
      generation++;
      save([]);
    },
    generation: () => generation,
    subscribe(listener) {
      const entry = { listener };
      listeners = [...listeners, entry];
      return () => {
        listeners = listeners.filter((other) => other !== entry);
      };
    },
  };
}
