import { codeOf } from '../../services/ApiError';
import { chatApiClient, type ChatApiClient } from '../../services/ChatApiClient';
import type { DmSelection } from './homeView';

const DM_ERROR_TEXTS: Readonly<Record<string, string>> = {
  dm_daily_limit_exceeded: '오늘 새로 시작할 수 있는 1:1 대화를 다 썼어요. 내일 다시 시도해 주세요.',
  blocked: '지금은 이 회원과 대화할 수 없어요.',
  target_not_found: '회원을 찾을 수 없어요.',
  nickname_not_set: '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.',
  self_dm_not_allowed: '자기 자신과는 1:1 대화를 할 수 없어요.',
};

export const DM_OPEN_FAILED_TEXT = '지금은 처리하지 못했어요. 잠시 후 다시 시도해 주세요.';

export function dmOpenErrorMessage(error: unknown): string {
  const code = codeOf(error);
  return code !== undefined && Object.prototype.hasOwnProperty.call(DM_ERROR_TEXTS, code)
    ? DM_ERROR_TEXTS[code]!
    : DM_OPEN_FAILED_TEXT;
}

export type OpenDmResult = { ok: true; selection: DmSelection } | { ok: false; message: string };

/** Opens (or finds) the DM with a member; never throws, a failure comes back as its Korean text. */
export async function openDmForUser(
  token: string,
  userId: string,
  fallbackNickname: string,
  api: Pick<ChatApiClient, 'openDmRoom'> = chatApiClient,
): Promise<OpenDmResult> {
  try {
    const answer = await api.openDmRoom(token, userId);
    const nickname = answer.peer?.nickname;
    return {
      ok: true,
      selection: { roomId: answer.roomId, peerNickname: nickname ? nickname : fallbackNickname },
    };
  } catch (error) {
    return { ok: false, message: dmOpenErrorMessage(error) };
  }
}
