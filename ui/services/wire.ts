// Records exchanged with the chat service's REST API. Only the members the client reads or sends
// are typed; anything else the service adds travels along untouched.

/** "global", "group:{id}" or "dm:{id}". */
export type RoomKey = string;

export interface MediaRef {
  /** "video" marks a video; anything else (or nothing) is an image. */
  type?: string;
  path: string;
  width?: number;
  height?: number;
  blur?: string;
  /** Videos: storage path of the still image. */
  poster_path?: string;
  /** Videos: length in seconds. */
  duration?: number;
}

export interface MentionRef {
  userId: string;
  nickname: string;
}

export interface ReplyPreview {
  seq: number;
  sender_id: string;
  sender_nickname: string;
  excerpt: string;
  has_media: boolean;
  media_kind: 'video' | 'image' | null;
}

export interface ChatMessage {
  id: string;
  /** The send acknowledgement may carry it as a numeric text; receivers convert it. */
  seq: number;
  room_id: RoomKey;
  sender_id: string;
  sender_nickname: string;
  sender_avatar_url: string | null;
  sender_level?: unknown;
  sender_title?: string | null;
  sender_weekly_badge?: string | null;
  content: string;
  media?: MediaRef[];
  media_expired?: boolean;
  mentions?: MentionRef[];
  reply_to?: ReplyPreview | null;
  created_at: string;
  client_msg_id: string;
  reaction_count?: number;
  reacted?: boolean;
  [extra: string]: unknown;
}

export interface LastMessagePreview {
  seq: number;
  created_at: string;
  excerpt: string | null;
  sender_nickname: string | null;
}

export interface RoomPeer {
  nickname: string;
  profileImage: string | null;
  [extra: string]: unknown;
}

export type RoomKind = 'global' | 'group' | 'dm';

export interface RoomSummary {
  /** DM rows of /chat/dm/rooms may come without it. */
  kind?: RoomKind;
  roomId: RoomKey;
  name?: string;
  peer?: RoomPeer;
  lastMessage: LastMessagePreview | null;
  unreadCount: number;
  unreadCapped?: boolean;
  /** Absent when the service keeps no mute state for the row. */
  muted?: boolean;
  [extra: string]: unknown;
}

export interface MemberProfile {
  user_id: string;
  nickname: string;
  avatar_url: string | null;
}

export interface SearchHit {
  id: string;
  seq: number;
  room_id: RoomKey;
  sender_nickname: string;
  content: string;
  created_at: string;
  has_media: boolean;
  media_kind: string | null;
}

export interface UnreadTotals {
  total_unread_count?: number;
  unread_count?: number;
  group_unread_count?: number;
  dm_unread_count?: number;
  unread_capped?: boolean;
  last_read_seq?: number;
}

// ---- requests and answers of the individual operations ----

export interface MessageDraft {
  client_msg_id: string;
  content?: string;
  media?: MediaRef[];
  mentions?: MentionRef[];
  force?: boolean;
  reply_to?: ReplyPreview | null;
  room_id?: RoomKey;
}

/** A send that the service held back; the member may resend with `force`. */
export interface SoftWarning {
  soft_warn: true;
  hint?: string;
  client_msg_id?: string;
}

export type SendMessageAnswer = ChatMessage | SoftWarning;

export interface GetMessagesOptions {
  before?: number;
  after?: number;
  around?: number;
  limit?: number;
  room_id?: RoomKey;
}

export interface MessagePage {
  items: ChatMessage[];
  nextCursor: number | string | null;
}

export interface LastReadAnswer {
  last_read_seq: number;
}

export interface SignedMedia {
  urls: (string | null)[];
  thumbUrls: (string | null)[];
}

export interface UploadSlot {
  signedUrl: string;
  path: string;
}

export interface UploadUrls {
  uploads: UploadSlot[];
}

export interface MentionSuggestions {
  users: MentionRef[];
}

export interface RealtimeToken {
  token: string;
  /** Seconds. */
  expiresIn: number;
}

export type ReportReason = 'nsfw' | 'spam' | 'fraud' | 'copyright' | 'harassment' | 'illegal';

export interface DeleteAnswer {
  seq: number;
}

export interface ReactionToggle {
  count: number;
  reacted: boolean;
}

export interface GetReactorsOptions {
  limit?: number;
  cursor?: string;
}

export interface Reactor {
  userId: string | null;
  nickname: string;
  avatarThumbUrl: string | null;
  reactedAt: string;
  isMe: boolean;
  masked: boolean;
}

export interface ReactorPage {
  items: Reactor[];
  nextCursor: string | null;
  count: number;
}

export interface ReadCounts {
  /** Keyed by seq as text. */
  counts: Record<string, number>;
}

export interface DmOpenAnswer {
  roomId: RoomKey;
  peer: { nickname: string; [extra: string]: unknown };
}

export interface DmRoomsAnswer {
  items: RoomSummary[];
}

export interface ChatRoomsAnswer {
  items: RoomSummary[];
  groupRooms?: RoomSummary[];
  dmEnabled?: boolean;
}

export interface MentionEntry {
  messageId: string;
  seq: number;
  actorId: string;
  actorNickname: string;
  createdAt: string;
}

export interface MentionsPage {
  items: MentionEntry[];
  count: number;
}

export interface SearchOptions {
  q: string;
  limit?: number;
  room_id?: RoomKey;
  before?: number | string | null;
}

export interface SearchPage {
  items: SearchHit[];
  nextCursor?: number | string | null;
}

export interface MuteAnswer {
  muted?: boolean;
}

export interface SupportContact {
  category: string;
  message: string;
}

// ---- desktop login ----

export interface DesktopToken {
  desktop_jwt: string;
}

export interface DesktopSession {
  eligible: boolean;
  profile: MemberProfile;
  reason?: string;
}

export type PresenceState = 'active' | 'idle';
