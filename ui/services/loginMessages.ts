// Korean texts for the service's login and account-state codes.

const ACCOUNT_INACTIVE = '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.';

const TEXTS: Readonly<Record<string, string>> = {
  invalid_ticket: '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.',
  onboarding_incomplete: '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.',
  account_inactive: ACCOUNT_INACTIVE,
};

function lookup(code: string | null | undefined): string | undefined {
  return code && Object.prototype.hasOwnProperty.call(TEXTS, code) ? TEXTS[code] : undefined;
}

export function loginErrorMessage(code?: string | null): string {
  return lookup(code) ?? '로그인에 실패했어요. 잠시 후 다시 시도해주세요.';
}

export function accountStateMessage(reason?: string | null): string {
  return lookup(reason) ?? ACCOUNT_INACTIVE;
}
