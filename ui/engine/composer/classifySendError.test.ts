import { describe, expect, it } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { SESSION_EXPIRED_TEXT } from '../../services/ApiClientBase';
import { classifySendError, GENERIC_SEND_FAILURE, offersRetry, type SendErrorKind } from './classifySendError';

const refusal = (status: number, code?: string, extra: { retryAfter?: number } = {}) =>
  new ApiError(code ?? `메시지 전송 실패 (${status})`, { status, ...(code ? { code } : {}), ...extra });

const RATE = '메시지를 너무 빠르게 보내고 있어요.';
const SUSPENDED = '채팅 이용이 제한된 계정이에요. 자세한 내용은 운영팀 문의를 이용해주세요.';

describe('classifySendError', () => {
  it.each<[string, unknown, SendErrorKind, string]>([
    ['rate code with a wait', refusal(400, 'chat_rate_limited', { retryAfter: 7 }), 'rate_limited', `${RATE} 7초 후 다시 시도해주세요.`],
    ['the other rate code', refusal(400, 'rate_limited'), 'rate_limited', `${RATE} 잠시 후 다시 시도해주세요.`],
    ['a bare 429', refusal(429), 'rate_limited', `${RATE} 잠시 후 다시 시도해주세요.`],
    ['429 before any other code', refusal(429, 'blocked', { retryAfter: 30 }), 'rate_limited', `${RATE} 30초 후 다시 시도해주세요.`],
    ['nickname, lower case', refusal(400, 'nickname_not_set'), 'nickname_not_set', '채팅을 이용하려면 먼저 닉네임을 설정해주세요.'],
    ['nickname, upper case', refusal(403, 'NICKNAME_NOT_SET'), 'nickname_not_set', '채팅을 이용하려면 먼저 닉네임을 설정해주세요.'],
    ['blocked, even as a 403', refusal(403, 'blocked'), 'validation', '차단 관계인 회원에게는 메시지를 보낼 수 없어요.'],
    ['not a member (403)', refusal(403, 'not_room_member'), 'validation', '참여할 수 없는 채팅방이에요.'],
    ['suspended code', refusal(400, 'user_suspended'), 'user_suspended', SUSPENDED],
    ['any other 403', refusal(403, 'forbidden_somehow'), 'user_suspended', SUSPENDED],
    ['too long', refusal(400, 'content_too_long'), 'validation', '메시지는 최대 1000자까지 보낼 수 있어요.'],
    ['too many mentions', refusal(400, 'mentions_limit_exceeded'), 'validation', '멘션은 최대 5명까지 할 수 있어요.'],
    ['empty message', refusal(400, 'content_or_media_required'), 'validation', '내용이나 사진을 입력해주세요.'],
    ['bad client id', refusal(400, 'invalid_client_msg_id'), 'validation', '메시지를 보낼 수 없어요. 다시 시도해주세요.'],
    ['video too large', refusal(413, 'video_too_large'), 'validation', '동영상이 너무 커요. 50MB 이하 동영상만 보낼 수 있어요. 더 짧게 잘라서 보내주세요.'],
    ['unknown code: its own message', refusal(400, 'something_new'), 'generic', 'something_new'],
    ['a code named like a prototype member', refusal(400, 'constructor'), 'generic', 'constructor'],
    ['no code: the client fallback text', refusal(500), 'generic', '메시지 전송 실패 (500)'],
    ['expired session', new ApiError(SESSION_EXPIRED_TEXT, { status: 401 }), 'generic', SESSION_EXPIRED_TEXT],
    ['no answer at all: never the transport\'s own words', new TypeError('Could not connect to 127.0.0.1: Connection refused'), 'generic', GENERIC_SEND_FAILURE],
    ['a failure without a message', new ApiError('', { status: 502 }), 'generic', GENERIC_SEND_FAILURE],
    ['not even an error', null, 'generic', GENERIC_SEND_FAILURE],
  ])('%s', (_name, error, kind, text) => {
    expect(classifySendError(error)).toEqual({ kind, text });
  });

  it('offers a retry only where trying again can help', () => {
    expect(['rate_limited', 'generic'].map((kind) => offersRetry(kind as SendErrorKind))).toEqual([true, true]);
    expect(['validation', 'user_suspended', 'nickname_not_set', null].map((kind) => offersRetry(kind as SendErrorKind))).toEqual([
      false,
      false,
      false,
      false,
    ]);
  });
});
