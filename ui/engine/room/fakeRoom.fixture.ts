// A room of the chat service in memory, answering message pages and in-room searches the way the
// service does, with a way to hold answers back for ordering tests.

import { vi, type Mock } from 'vitest';
import { message } from '../testMessages';
import type { ChatMessage, GetMessagesOptions, MessagePage, SearchOptions, SearchPage } from '../../services/wire';
import type { RoomWindowApi } from './RoomWindow';
export { deferred, type Deferred } from '../../testing/deferred';

export const range = (from: number, to: number): number[] => Array.from({ length: to - from + 1 }, (_, i) => from + i);

export function answerPage(all: readonly ChatMessage[], options: GetMessagesOptions): MessagePage {
  const limit = options.limit ?? 50;
  const sorted = [...all].sort((a, b) => a.seq - b.seq);
  if (options.around !== undefined) {
    const older = sorted.filter((m) => m.seq < options.around!);
    const rest = sorted.filter((m) => m.seq >= options.around!);
    const half = Math.floor(limit / 2);
    const take = older.slice(Math.max(0, older.length - half));
    const items = [...take, ...rest.slice(0, limit - take.length)];
    return { items, nextCursor: older.length > take.length ? items[0]!.seq : null };
  }
  if (options.after !== undefined) {
    const newer = sorted.filter((m) => m.seq > options.after!);
    const items = newer.slice(0, limit);
    return { items, nextCursor: newer.length > limit ? items[items.length - 1]!.seq : null };
  }
  const older = options.before !== undefined ? sorted.filter((m) => m.seq < options.before!) : sorted;
  const items = older.slice(Math.max(0, older.length - limit));
  return { items, nextCursor: older.length > limit ? items[0]!.seq : null };
}

export interface FakeRoom {
  api: RoomWindowApi & {
    getChatMessages: Mock<(token: string, options?: GetMessagesOptions) => Promise<MessagePage>>;
    searchChatMessages: Mock<(token: string, options: SearchOptions) => Promise<SearchPage>>;
  };
  messages: ChatMessage[];
  /** `seq`s that the search finds, newest first. */
  searchHits: number[];
}

export function fakeRoom(seqs: readonly number[], searchHits: number[] = []): FakeRoom {
  const room: FakeRoom = {
    messages: seqs.map((seq) => message(seq)),
    searchHits,
    api: {
      getChatMessages: vi.fn(async (_token: string, options: GetMessagesOptions = {}) => answerPage(room.messages, options)),
      searchChatMessages: vi.fn(async (_token: string, options: SearchOptions) => {
        const limit = options.limit ?? 20;
        const start = options.before === undefined || options.before === null ? 0 : Number(options.before);
        const slice = room.searchHits.slice(start, start + limit);
        const items = slice.map((seq) => ({
          id: `m${seq}`,
          seq,
          room_id: options.room_id ?? 'global',
          sender_nickname: '하나',
          content: `message ${seq}`,
          created_at: '2024-03-05T03:00:00.000Z',
          has_media: false,
          media_kind: null,
        }));
        const next = start + limit < room.searchHits.length ? start + limit : null;
        return { items, nextCursor: next };
      }),
    } as FakeRoom['api'],
  };
  return room;
}
