import { ApiError } from './ApiError';
import { ApiClientBase } from './ApiClientBase';
import { apiFetch } from './apiFetch';
import { isRecord, type JsonRecord } from './jsonBody';
import type {
  ChatRoomsAnswer,
  DeleteAnswer,
  DmOpenAnswer,
  DmRoomsAnswer,
  GetMessagesOptions,
  GetReactorsOptions,
  LastReadAnswer,
  MentionEntry,
  MentionSuggestions,
  MentionsPage,
  MessageDraft,
  MessagePage,
  MuteAnswer,
  ReactionToggle,
  Reactor,
  ReactorPage,
  ReadCounts,
  RealtimeToken,
  ReportReason,
  RoomKey,
  SearchOptions,
  SearchPage,
  SendMessageAnswer,
  SignedMedia,
  SupportContact,
  UnreadTotals,
  UploadUrls,
} from './wire';

type QueryValue = string | number | null | undefined;
type Query = [string, QueryValue][];

interface Call {
  method: 'GET' | 'POST' | 'PATCH' | 'DELETE';
  path: string;
  /** Present for operations that take query keys: the URL then ends in "?" even with none set. */
  query?: Query;
  body?: JsonRecord;
  fallback: string;
}

function queryText(query: Query): string {
  return query
    .filter((pair): pair is [string, string | number] => pair[1] !== undefined && pair[1] !== null)
    .map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(String(value))}`)
    .join('&');
}

// Message ids come from the service; they go into a path segment, so they are encoded, and the dot
// segments (which URL parsing would collapse onto another endpoint) are refused outright.
function messagePath(messageId: string, rest = ''): string {
  if (messageId === '' || messageId === '.' || messageId === '..') throw new ApiError('invalid message id');
  return `/messages/${encodeURIComponent(messageId)}${rest}`;
}

/** Members of `entries` whose value is not undefined, in the given order. */
function present(entries: [string, unknown][]): JsonRecord {
  const out: JsonRecord = {};
  for (const [key, value] of entries) if (value !== undefined) out[key] = value;
  return out;
}

function text(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

function normaliseReactors(body: JsonRecord): ReactorPage {
  const raw = Array.isArray(body.items) ? (body.items as unknown[]) : [];
  const items: Reactor[] = raw.map((item) => {
    const entry = isRecord(item) ? item : {};
    const masked = entry.masked === true;
    return {
      // A masked entry never exposes who it is, even when the service sent it.
      userId: masked || typeof entry.userId !== 'string' ? null : entry.userId,
      nickname: text(entry.nickname, ''),
      avatarThumbUrl: masked || typeof entry.avatarThumbUrl !== 'string' ? null : entry.avatarThumbUrl,
      reactedAt: text(entry.reactedAt, ''),
      isMe: entry.isMe === true,
      masked,
    };
  });
  const cursor = body.nextCursor;
  return {
    items,
    nextCursor: typeof cursor === 'string' && cursor !== '' ? cursor : null,
    count: typeof body.count === 'number' ? body.count : items.length,
  };
}

function normaliseMentions(body: JsonRecord): MentionsPage {
  const raw = Array.isArray(body.items) ? (body.items as unknown[]) : [];
  const items: MentionEntry[] = [];
  for (const item of raw) {
    if (!isRecord(item)) continue;
    const seq = item.seq;
    if (typeof seq !== 'number' || !Number.isInteger(seq) || seq <= 0) continue;
    items.push({
      messageId: text(item.messageId, ''),
      seq,
      actorId: text(item.actorId, ''),
      actorNickname: text(item.actorNickname, ''),
      createdAt: text(item.createdAt, ''),
    });
  }
  return { items, count: typeof body.count === 'number' ? body.count : items.length };
}

export class ChatApiClient extends ApiClientBase {
  private async call<T>(token: string, call: Call): Promise<T> {
    const url = `${this.baseUrl}/chat${call.path}${call.query ? `?${queryText(call.query)}` : ''}`;
    const init: RequestInit = { method: call.method, headers: this.getHeaders(token) };
    if (call.body !== undefined) init.body = JSON.stringify(call.body);
    const answer = await apiFetch(url, init);
    if (!answer.ok) return this.throwError(answer, call.fallback, token);
    return JSON.parse(await answer.text()) as T;
  }

  sendChatMessage(token: string, draft: MessageDraft): Promise<SendMessageAnswer> {
    const body = present([
      ['client_msg_id', draft.client_msg_id],
      ['content', draft.content],
      ['media', draft.media],
      ['mentions', draft.mentions],
      ['force', draft.force ? true : undefined],
      ['reply_to', draft.reply_to ?? undefined],
      ['room_id', draft.room_id || undefined],
    ]);
    return this.call(token, { method: 'POST', path: '/messages', body, fallback: '메시지 전송 실패' });
  }

  getChatMessages(token: string, options: GetMessagesOptions = {}): Promise<MessagePage> {
    const query: Query = [
      ['before', options.before],
      ['after', options.after],
      ['around', options.around],
      ['limit', options.limit],
      ['room_id', options.room_id || undefined],
    ];
    return this.call(token, { method: 'GET', path: '/messages', query, fallback: '메시지 조회 실패' });
  }

  setChatLastRead(token: string, lastReadSeq: number, roomKey?: RoomKey): Promise<LastReadAnswer> {
    const body = present([
      ['last_read_seq', lastReadSeq],
      ['room_id', roomKey || undefined],
    ]);
    return this.call(token, { method: 'PATCH', path: '/last-read', body, fallback: '읽음 처리 실패' });
  }

  getChatUnread(token: string): Promise<UnreadTotals> {
    return this.call(token, { method: 'GET', path: '/unread', fallback: '미읽음 조회 실패' });
  }

  async signChatMedia(token: string, paths: string[], roomKey?: RoomKey): Promise<SignedMedia> {
    if (paths.length === 0) return { urls: [], thumbUrls: [] };
    const body = present([
      ['paths', paths],
      ['room_id', roomKey || undefined],
    ]);
    return this.call(token, { method: 'POST', path: '/media/sign', body, fallback: '이미지 서명 실패' });
  }

  getChatUploadUrls(token: string, count: number, mime = 'image/jpeg'): Promise<UploadUrls> {
    return this.call(token, {
      method: 'POST',
      path: '/media/upload-url',
      body: { count, mime },
      fallback: '업로드 URL 발급 실패',
    });
  }

  async getChatMentionSuggestions(token: string, query: string, roomKey?: RoomKey): Promise<MentionSuggestions> {
    const q = query.trim();
    if (q === '') return { users: [] };
    return this.call(token, {
      method: 'GET',
      path: '/mention-suggestions',
      query: [
        ['q', q],
        ['room_id', roomKey || undefined],
      ],
      fallback: '멘션 추천 실패',
    });
  }

  getChatRealtimeToken(token: string): Promise<RealtimeToken> {
    return this.call(token, { method: 'POST', path: '/realtime-token', fallback: '실시간 토큰 발급 실패' });
  }

  async reportChatMessage(token: string, messageId: string, reason: ReportReason): Promise<void> {
    const path = messagePath(messageId, '/report');
    await this.call(token, { method: 'POST', path, body: { reason }, fallback: '신고 실패' });
  }

  async deleteChatMessage(token: string, messageId: string): Promise<DeleteAnswer> {
    return this.call(token, { method: 'DELETE', path: messagePath(messageId), fallback: '메시지 삭제 실패' });
  }

  async toggleChatReaction(token: string, messageId: string): Promise<ReactionToggle> {
    const path = messagePath(messageId, '/reaction');
    return this.call(token, { method: 'POST', path, fallback: '반응 처리 실패' });
  }

  async getChatReactors(token: string, messageId: string, options: GetReactorsOptions = {}): Promise<ReactorPage> {
    const body = await this.call<unknown>(token, {
      method: 'GET',
      path: messagePath(messageId, '/reactions'),
      query: [
        ['limit', options.limit ?? 30],
        ['cursor', options.cursor],
      ],
      fallback: '좋아요 목록 조회 실패',
    });
    return normaliseReactors(isRecord(body) ? body : {});
  }

  async getChatReadCounts(token: string, seqs: number[], roomKey?: RoomKey): Promise<ReadCounts> {
    if (seqs.length === 0) return { counts: {} };
    return this.call(token, {
      method: 'GET',
      path: '/read-counts',
      query: [
        ['seqs', seqs.join(',')],
        ['room_id', roomKey || undefined],
      ],
      fallback: '읽음 수 조회 실패',
    });
  }

  openDmRoom(token: string, targetUserId: string): Promise<DmOpenAnswer> {
    return this.call(token, { method: 'POST', path: '/dm/open', body: { targetUserId }, fallback: '1:1 채팅 시작 실패' });
  }

  getDmRooms(token: string): Promise<DmRoomsAnswer> {
    return this.call(token, { method: 'GET', path: '/dm/rooms', fallback: '1:1 채팅 목록 조회 실패' });
  }

  getChatRooms(token: string): Promise<ChatRoomsAnswer> {
    return this.call(token, { method: 'GET', path: '/rooms', fallback: '채팅 목록 조회 실패' });
  }

  async getChatMentions(token: string, roomKey: RoomKey): Promise<MentionsPage> {
    const body = await this.call<unknown>(token, {
      method: 'GET',
      path: '/mentions',
      query: [['room_id', roomKey]],
      fallback: '멘션 조회 실패',
    });
    return normaliseMentions(isRecord(body) ? body : {});
  }

  searchChatMessages(token: string, options: SearchOptions): Promise<SearchPage> {
    const query: Query = [
      ['q', options.q],
      ['limit', options.limit ?? 20],
    ];
    if (options.room_id) query.push(['room_id', options.room_id]);
    else query.push(['include_group_rooms', '1']);
    query.push(['before', options.before]);
    return this.call(token, { method: 'GET', path: '/search', query, fallback: '검색 실패' });
  }

  async hideDmRoom(token: string, roomKey: RoomKey): Promise<void> {
    await this.call(token, { method: 'POST', path: '/dm/hide', body: { roomId: roomKey }, fallback: '대화 숨기기 실패' });
  }

  async leaveDmRoom(token: string, roomKey: RoomKey): Promise<void> {
    await this.call(token, { method: 'POST', path: '/dm/leave', body: { roomId: roomKey }, fallback: '대화 나가기 실패' });
  }

  async leaveGroupRoom(token: string, roomKey: RoomKey): Promise<void> {
    const body = { room_id: roomKey };
    await this.call(token, { method: 'POST', path: '/group/leave', body, fallback: '채팅방 나가기 실패' });
  }

  setChatRoomMuted(token: string, roomKey: RoomKey, muted: boolean): Promise<MuteAnswer> {
    const body = { roomId: roomKey, muted };
    return this.call(token, { method: 'POST', path: '/rooms/mute', body, fallback: '대화방 알림 설정 실패' });
  }

  async sendChatSupportContact(token: string, contact: SupportContact): Promise<void> {
    const body = { category: contact.category, message: contact.message };
    await this.call(token, { method: 'POST', path: '/support-contact', body, fallback: '문의 전송 실패' });
  }
}

/** The one client the whole UI shares (the session installs its 401 handling on it). */
export const chatApiClient = new ChatApiClient();
