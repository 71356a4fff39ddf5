import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import { openDmForUser } from './openDmForUser';

const failing = (error: unknown) => ({ openDmRoom: vi.fn(async () => Promise.reject(error)) });

describe('openDmForUser', () => {
  it('yields the room and the peer nickname, or the fallback when the reply has none', async () => {
    const api = { openDmRoom: vi.fn(async () => ({ roomId: 'dm:5', peer: { nickname: '소라' } })) };
    expect(await openDmForUser('tok', 'u5', '대체', api)).toEqual({
      ok: true,
      selection: { roomId: 'dm:5', peerNickname: '소라' },
    });
    expect(api.openDmRoom).toHaveBeenCalledWith('tok', 'u5');
    api.openDmRoom.mockResolvedValueOnce({ roomId: 'dm:6', peer: { nickname: '' } });
    expect(await openDmForUser('tok', 'u6', '대체', api)).toEqual({
      ok: true,
      selection: { roomId: 'dm:6', peerNickname: '대체' },
    });
  });

  it.each<[string | undefined, string]>([
    ['dm_daily_limit_exceeded', '오늘 새로 시작할 수 있는 1:1 대화를 다 썼어요. 내일 다시 시도해 주세요.'],
    ['blocked', '지금은 이 회원과 대화할 수 없어요.'],
    ['target_not_found', '회원을 찾을 수 없어요.'],
    ['nickname_not_set', '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.'],
    ['self_dm_not_allowed', '자기 자신과는 1:1 대화를 할 수 없어요.'],
    ['rate_limited', '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.'],
    ['toString', '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.'],
    [undefined, '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.'],
  ])('code %s → its message', async (code, message) => {
    const error = new ApiError('x', code === undefined ? { status: 500 } : { status: 400, code });
    expect(await openDmForUser('tok', 'u', 'n', failing(error))).toEqual({ ok: false, message });
  });

  it('a failure without an ApiError (network) gives the generic message', async () => {
    expect(await openDmForUser('tok', 'u', 'n', failing(new TypeError('fetch failed')))).toEqual({
      ok: false,
      message: '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.',
    });
  });
});
