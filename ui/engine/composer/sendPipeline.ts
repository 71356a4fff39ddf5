// One send of the composer, from the trimmed text to the message the room screen merges.

import { statusOf } from '../../services/ApiError';
import type { ChatApiClient } from '../../services/ChatApiClient';
import type {
  ChatMessage,
  MediaRef,
  MemberProfile,
  MentionRef,
  ReplyPreview,
  RoomKey,
  SendMessageAnswer,
} from '../../services/wire';
import { replySummary } from '../replySummary';
import { AttachmentError } from '../attachments/prepareImage';
import { roomIdParam } from '../roomKey';
import type { UploadedAttachments } from './attachments';
import { classifySendError, isNotRoomMember, type SendErrorClass } from './classifySendError';
import { mentionsToSend } from './mentions';

/** Longest message, in UTF-16 code units of the trimmed text. */
export const MAX_MESSAGE_LENGTH = 1000;
/** The length counter shows from this trimmed length on. */
export const COUNTER_THRESHOLD = 800;

export const SOFT_WARN_FALLBACK = '전송이 보류되었습니다.';
export const UPLOAD_FAILURE_FALLBACK = '사진 업로드에 실패했어요. 잠시 후 다시 시도해주세요.';

export type ComposerPhase = 'idle' | 'sending' | 'failed' | 'soft_warn';

/** The calls of the chat API the composer makes. */
export type ComposerApi = Pick<ChatApiClient, 'sendChatMessage' | 'getChatMentionSuggestions'>;

export function canSend(input: string, attachmentCount: number, phase: ComposerPhase): boolean {
  if (phase === 'sending') return false;
  const text = input.trim();
  if (text.length > MAX_MESSAGE_LENGTH) return false;
  return text.length > 0 || attachmentCount > 0;
}

export interface SendMessageParams {
  content: string;
  clientMsgId: string;
  roomKey: RoomKey;
  mentions: MentionRef[];
  media: MediaRef[];
  replyTo: ReplyPreview | null;
  force: boolean;
}

export type SendOutcome =
  | { kind: 'soft_warn'; hint: string; clientMsgId: string }
  | { kind: 'sent'; ack: ChatMessage }
  | { kind: 'error'; error: unknown; status?: number; code?: string; classification: SendErrorClass };

function isSoftWarning(answer: SendMessageAnswer): answer is Extract<SendMessageAnswer, { soft_warn: true }> {
  return typeof answer === 'object' && answer !== null && (answer as { soft_warn?: unknown }).soft_warn === true;
}

/** The send call itself: a held-back message, an accepted one, or a classified refusal. */
export async function sendMessage(api: Pick<ComposerApi, 'sendChatMessage'>, token: string, params: SendMessageParams): Promise<SendOutcome> {
  const roomId = roomIdParam(params.roomKey);
  let answer: SendMessageAnswer;
  try {
    answer = await api.sendChatMessage(token, {
      content: params.content,
      client_msg_id: params.clientMsgId,
      ...(params.mentions.length > 0 ? { mentions: params.mentions } : {}),
      ...(params.media.length > 0 ? { media: params.media } : {}),
      ...(params.replyTo ? { reply_to: params.replyTo } : {}),
      ...(params.force ? { force: true } : {}),
      ...(roomId !== undefined ? { room_id: roomId } : {}),
    });
  } catch (error) {
    const failure = error as { status?: unknown; code?: unknown } | null;
    return {
      kind: 'error',
      error,
      ...(typeof failure?.status === 'number' ? { status: failure.status } : {}),
      ...(typeof failure?.code === 'string' ? { code: failure.code } : {}),
      classification: classifySendError(error),
    };
  }
  if (isSoftWarning(answer)) {
    const hint = typeof answer.hint === 'string' ? answer.hint : '';
    const clientMsgId = typeof answer.client_msg_id === 'string' ? answer.client_msg_id : params.clientMsgId;
    return { kind: 'soft_warn', hint, clientMsgId };
  }
  return { kind: 'sent', ack: answer };
}

/** `seq` as an integer: the acknowledgement may carry it as decimal text. */
export function ackSeq(value: unknown): number | null {
  let seq: number;
  if (typeof value === 'number') seq = value;
  else if (typeof value === 'string' && value.trim() !== '') seq = Number(value);
  else return null;
  return Number.isInteger(seq) ? seq : null;
}

export interface SentContext {
  clientMsgId: string;
  roomKey: RoomKey;
  profile: MemberProfile | null;
  content: string;
  media: MediaRef[];
  mentions: MentionRef[];
  replyTo: ReplyPreview | null;
  now: () => number;
}

/**
 * The whole message from an acknowledgement that may carry only part of it: what the service sent
 * wins, what the composer knows fills the rest. An acknowledgement without an integer `seq` is
 * handed on as it came.
 */
export function completeSentMessage(ack: ChatMessage, context: SentContext): ChatMessage {
  const seq = ackSeq(ack.seq);
  if (seq === null) return ack;
  const raw = ack as Record<string, unknown>;
  // A null counts as sent for the fields that may be null; the others need a value.
  const has = (key: string) => raw[key] !== undefined && raw[key] !== null;
  const hasNullable = (key: string) => raw[key] !== undefined;
  const message: ChatMessage = {
    ...ack,
    id: has('id') ? ack.id : context.clientMsgId,
    seq,
    room_id: has('room_id') ? ack.room_id : context.roomKey,
    sender_id: has('sender_id') ? ack.sender_id : (context.profile?.user_id ?? ''),
    sender_nickname: has('sender_nickname') ? ack.sender_nickname : (context.profile?.nickname ?? ''),
    sender_avatar_url: hasNullable('sender_avatar_url') ? ack.sender_avatar_url : (context.profile?.avatar_url ?? null),
    content: has('content') ? ack.content : context.content,
    media: has('media') ? ack.media : context.media,
    mentions: has('mentions') ? ack.mentions : context.mentions,
    reply_to: hasNullable('reply_to') ? ack.reply_to : context.replyTo,
    created_at: has('created_at') ? ack.created_at : new Date(context.now()).toISOString(),
    client_msg_id: has('client_msg_id') ? ack.client_msg_id : context.clientMsgId,
    sender_level: hasNullable('sender_level') ? ack.sender_level : null,
    sender_title: hasNullable('sender_title') ? ack.sender_title : null,
    sender_weekly_badge: hasNullable('sender_weekly_badge') ? ack.sender_weekly_badge : null,
  };
  if (typeof raw.reaction_count !== 'number') delete message.reaction_count;
  if (typeof raw.reacted !== 'boolean') delete message.reacted;
  return message;
}

/** The upload step: present only when the message carries attachments. */
export type UploadStep = (token: string) => Promise<UploadedAttachments>;

export interface SendRequest {
  api: ComposerApi;
  token: string;
  roomKey: RoomKey;
  profile: MemberProfile | null;
  /** The trimmed input. */
  text: string;
  clientMsgId: string;
  chosenMentions: readonly MentionRef[];
  replyTarget: ChatMessage | null;
  force: boolean;
  upload: UploadStep | null;
  now?: () => number;
}

export type SendResult =
  | { kind: 'upload_failed'; error: unknown; hint: string; notMember: boolean }
  | { kind: 'soft_warn'; hint: string }
  | { kind: 'failed'; error: unknown; classification: SendErrorClass; notMember: boolean }
  | { kind: 'sent'; message: ChatMessage; sentAttachments: readonly string[] };

function failureMessage(error: unknown): string {
  if (typeof error !== 'object' || error === null) return '';
  const message = (error as { message?: unknown }).message;
  return typeof message === 'string' ? message : '';
}

/** Upload, pick the mentions, send, and complete the acknowledged message. */
export async function runSendPipeline(request: SendRequest): Promise<SendResult> {
  let uploaded: UploadedAttachments = { media: [], sent: [] };
  if (request.upload) {
    try {
      uploaded = await request.upload(request.token);
    } catch (error) {
      return {
        kind: 'upload_failed',
        error,
        // Our own upload texts and the service's answers are shown; a transport's text is not.
        hint: ((error instanceof AttachmentError || statusOf(error) !== undefined) && failureMessage(error)) || UPLOAD_FAILURE_FALLBACK,
        notMember: isNotRoomMember(error),
      };
    }
  }
  const mentions = mentionsToSend(request.text, request.chosenMentions);
  const replyTo = request.replyTarget ? replySummary(request.replyTarget) : null;
  const outcome = await sendMessage(request.api, request.token, {
    content: request.text,
    clientMsgId: request.clientMsgId,
    roomKey: request.roomKey,
    mentions,
    media: uploaded.media,
    replyTo,
    force: request.force,
  });
  if (outcome.kind === 'soft_warn') return { kind: 'soft_warn', hint: outcome.hint || SOFT_WARN_FALLBACK };
  if (outcome.kind === 'error') {
    return {
      kind: 'failed',
      error: outcome.error,
      classification: outcome.classification,
      notMember: isNotRoomMember(outcome.error),
    };
  }
  const message = completeSentMessage(outcome.ack, {
    clientMsgId: request.clientMsgId,
    roomKey: request.roomKey,
    profile: request.profile,
    content: request.text,
    media: uploaded.media,
    mentions,
    replyTo,
    now: request.now ?? Date.now,
  });
  return { kind: 'sent', message, sentAttachments: uploaded.sent };
}
