import type { DesktopSession, MemberProfile } from './wire';

export type SessionPhase = 'loading' | 'loggedOut' | 'ready' | 'ineligible';

export interface SessionState {
  phase: SessionPhase;
  token: string | null;
  profile: MemberProfile | null;
  /** Ineligible only: the service's reason code. */
  reason: string | null;
  /** Shown on the login screen. */
  loginError: string | null;
}

export type AuthAction =
  | { type: 'BOOT_NO_TOKEN' }
  | { type: 'SESSION_OK'; token: string; session: DesktopSession }
  | { type: 'SESSION_FAIL' }
  | { type: 'LOGOUT'; notice?: string | null }
  | { type: 'BOOT_OFFLINE' }
  | { type: 'BOOT_CACHED'; token: string; profile: MemberProfile }
  | { type: 'BOOT_KEYCHAIN_FAIL' }
  | { type: 'EXCHANGE_FAIL'; message: string };

/** No answer at start and nothing cached to show: the session check keeps trying by itself. */
export const OFFLINE_TEXT = '연결되지 않았어요. 연결되면 자동으로 다시 시작할게요.';
/** The stored token could not be read at start (keychain locked or unavailable). */
export const KEYCHAIN_READ_FAILED_TEXT = '저장된 로그인 정보를 읽지 못했어요. 앱을 다시 실행하거나 다시 로그인해 주세요.';
/** Logout ended the session but the stored token could not be deleted. */
export const KEYCHAIN_CLEAR_FAILED_TEXT = '로그아웃했지만 저장된 로그인 정보를 지우지 못했어요. 다음 실행 때 다시 로그인될 수 있어요.';

export const INITIAL_SESSION_STATE: SessionState = {
  phase: 'loading',
  token: null,
  profile: null,
  reason: null,
  loginError: null,
};

const loggedOut = (loginError: string | null = null): SessionState => ({
  phase: 'loggedOut',
  token: null,
  profile: null,
  reason: null,
  loginError,
});

export function authReducer(state: SessionState, action: AuthAction): SessionState {
  switch (action.type) {
    case 'BOOT_NO_TOKEN':
    case 'SESSION_FAIL':
      return loggedOut();
    case 'LOGOUT':
      return loggedOut(action.notice ?? null);
    case 'BOOT_OFFLINE':
      return loggedOut(OFFLINE_TEXT);
    case 'BOOT_CACHED':
      // The last known member, shown from the local cache until the service answers.
      return { phase: 'ready', token: action.token, profile: action.profile, reason: null, loginError: null };
    case 'BOOT_KEYCHAIN_FAIL':
      return loggedOut(KEYCHAIN_READ_FAILED_TEXT);
    case 'SESSION_OK': {
      const { session, token } = action;
      const profile = session.profile ?? null;
      if (session.eligible === true) return { phase: 'ready', token, profile, reason: null, loginError: null };
      return { phase: 'ineligible', token, profile, reason: session.reason ?? null, loginError: null };
    }
    case 'EXCHANGE_FAIL':
      return { ...state, phase: 'loggedOut', loginError: action.message };
  }
}
