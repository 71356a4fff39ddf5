// Turns a refused send into what the composer shows, and whether a retry is offered.

import { codeOf, statusOf } from '../../services/ApiError';

export type SendErrorKind = 'rate_limited' | 'nickname_not_set' | 'validation' | 'user_suspended' | 'generic';

export interface SendErrorClass {
  kind: SendErrorKind;
  text: string;
}

export const GENERIC_SEND_FAILURE = '메시지를 보내지 못했어요. 잠시 후 다시 시도해주세요.';

// A map, not an object literal: a code such as "constructor" must not find a prototype member.
const VALIDATION_TEXTS = new Map<string, string>([
  ['content_too_long', '메시지는 최대 1000자까지 보낼 수 있어요.'],
  ['mentions_limit_exceeded', '멘션은 최대 5명까지 할 수 있어요.'],
  ['content_or_media_required', '내용이나 사진을 입력해주세요.'],
  ['invalid_client_msg_id', '메시지를 보낼 수 없어요. 다시 시도해주세요.'],
  ['video_too_large', '동영상이 너무 커요. 50MB 이하 동영상만 보낼 수 있어요. 더 짧게 잘라서 보내주세요.'],
]);

/** The service answers rate limits of sending under two names; the composer knows one. */
export function sendErrorCode(error: unknown): string | undefined {
  const code = codeOf(error);
  return code === 'rate_limited' ? 'chat_rate_limited' : code;
}

function retryAfterOf(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const value = (error as { retryAfter?: unknown }).retryAfter;
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (typeof error !== 'object' || error === null) return '';
  const message = (error as { message?: unknown }).message;
  return typeof message === 'string' ? message : '';
}

export function classifySendError(error: unknown): SendErrorClass {
  const code = sendErrorCode(error);
  const status = statusOf(error);
  if (code === 'chat_rate_limited' || status === 429) {
    const wait = retryAfterOf(error);
    return {
      kind: 'rate_limited',
      text:
        wait === undefined
          ? '메시지를 너무 빠르게 보내고 있어요. 잠시 후 다시 시도해주세요.'
          : `메시지를 너무 빠르게 보내고 있어요. ${wait}초 후 다시 시도해주세요.`,
    };
  }
  if (code === 'nickname_not_set' || code === 'NICKNAME_NOT_SET') {
    return { kind: 'nickname_not_set', text: '채팅을 이용하려면 먼저 닉네임을 설정해주세요.' };
  }
  if (code === 'blocked') return { kind: 'validation', text: '차단 관계인 회원에게는 메시지를 보낼 수 없어요.' };
  if (code === 'not_room_member') return { kind: 'validation', text: '참여할 수 없는 채팅방이에요.' };
  if (code === 'user_suspended' || status === 403) {
    return { kind: 'user_suspended', text: '채팅 이용이 제한된 계정이에요. 자세한 내용은 운영팀 문의를 이용해주세요.' };
  }
  const validation = code === undefined ? undefined : VALIDATION_TEXTS.get(code);
  if (validation !== undefined) return { kind: 'validation', text: validation };
  // Only the service's own words are shown: a failure without an answer carries the transport's
  // text (English, technical), which never reaches the member.
  return { kind: 'generic', text: (status !== undefined && messageOf(error)) || GENERIC_SEND_FAILURE };
}

/** Final refusals get no retry button: sending the same message again cannot succeed. */
export function offersRetry(kind: SendErrorKind | null): boolean {
  return kind === 'rate_limited' || kind === 'generic';
}

/** A group room the member no longer belongs to (the room screen closes it). */
export function isNotRoomMember(error: unknown): boolean {
  return statusOf(error) === 403 && codeOf(error) === 'not_room_member';
}
