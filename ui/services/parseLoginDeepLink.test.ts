import { describe, expect, it } from 'vitest';
import { accountStateMessage, loginErrorMessage } from './loginMessages';
import { firstLoginTicket, parseLoginDeepLink } from './parseLoginDeepLink';

const T16 = 'abcdefghijklmnop';
const T128 = 'x'.repeat(128);

describe('parseLoginDeepLink', () => {
  it.each([
    [`lumora://login?ticket=${T16}`, T16],
    [`lumora:login?ticket=${T16}`, T16],
    [`lumora:///login?ticket=${T16}`, T16],
    [`lumora://login/?ticket=${T16}&x=1`, T16],
    [`LUMORA://login?ticket=${T16}`, T16],
    [`lumora://login?ticket=${T128}`, T128],
    [`lumora://login?ticket=%ED%95%9C${'a'.repeat(15)}`, `한${'a'.repeat(15)}`],
    [`lumora://login?ticket=${'x'.repeat(15)}`, null],
    [`lumora://login?ticket=${'x'.repeat(129)}`, null],
    [`lumora://login`, null],
    [`lumora://logins?ticket=${T16}`, null],
    [`lumora://Login?ticket=${T16}`, null],
    [`lumora://settings/login?ticket=${T16}`, null],
    [`lumora:settings?ticket=${T16}`, null],
    [`lumorax://login?ticket=${T16}`, null],
    [`https://login?ticket=${T16}`, null],
    ['not a url', null],
    ['', null],
  ])('%s', (url, ticket) => {
    expect(parseLoginDeepLink(url)).toBe(ticket);
  });

  it('takes the first valid ticket of a delivery', () => {
    expect(firstLoginTicket(['junk', 7, `lumora://login?ticket=${T16}`, `lumora://login?ticket=${T128}`])).toBe(T16);
    expect(firstLoginTicket(`lumora://login?ticket=${T16}`)).toBe(T16);
    expect(firstLoginTicket(null)).toBeNull();
    expect(firstLoginTicket({ url: `lumora://login?ticket=${T16}` })).toBeNull();
  });
});

describe('login and account texts', () => {
  it.each([
    ['invalid_ticket', '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.', '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.'],
    ['onboarding_incomplete', '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.', '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.'],
    ['account_inactive', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
    ['toString', '로그인에 실패했어요. 잠시 후 다시 시도해주세요.', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
    [null, '로그인에 실패했어요. 잠시 후 다시 시도해주세요.', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
  ])('%s', (code, login, account) => {
    expect(loginErrorMessage(code)).toBe(login);
    expect(accountStateMessage(code)).toBe(account);
  });
});
