import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AuthValue } from '../services/AuthProvider';
import { fakeAuthValue } from '../services/authValue.fixture';

const auth = vi.hoisted(() => ({ current: null as unknown as AuthValue }));
vi.mock('../services/AuthProvider', () => ({ useAuth: () => auth.current }));

const { LoginScreen } = await import('./LoginScreen');

function session(fields: Partial<AuthValue> = {}): AuthValue {
  auth.current = fakeAuthValue(fields);
  return auth.current;
}

afterEach(cleanup);

const codeField = () => screen.getByPlaceholderText('로그인 코드') as HTMLInputElement;
const confirmButton = () => screen.getByRole('button', { name: '확인' }) as HTMLButtonElement;

describe('LoginScreen', () => {
  it('the confirm button needs 16 characters after trimming and submits the text as typed', () => {
    const value = session();
    render(<LoginScreen openLogin={vi.fn()} />);
    expect(screen.getByText('자동으로 돌아오지 않나요?').tagName).toBe('SUMMARY');
    expect(confirmButton().disabled).toBe(true);
    fireEvent.input(codeField(), { target: { value: `   ${'a'.repeat(15)}   ` } });
    expect(confirmButton().disabled).toBe(true);
    const code = `  ${'b'.repeat(16)} `;
    fireEvent.input(codeField(), { target: { value: code } });
    expect(confirmButton().disabled).toBe(false);
    fireEvent.click(confirmButton());
    expect(value.submitTicket).toHaveBeenCalledWith(code);
  });

  it('Enter in the field submits only a long enough code', () => {
    const value = session();
    render(<LoginScreen openLogin={vi.fn()} />);
    fireEvent.input(codeField(), { target: { value: 'short' } });
    fireEvent.submit(codeField().form!);
    expect(value.submitTicket).not.toHaveBeenCalled();
  });

  it('a failed browser launch shows its text; a new attempt clears it first', async () => {
    session({ loginError: '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.' });
    const openLogin = vi.fn().mockRejectedValueOnce(new Error('no browser')).mockResolvedValueOnce(undefined);
    render(<LoginScreen openLogin={openLogin} />);
    fireEvent.click(screen.getByRole('button', { name: '브라우저로 로그인' }));
    await waitFor(() => expect(screen.getAllByRole('alert')).toHaveLength(2));
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      '브라우저를 열지 못했어요. 아래 "자동으로 돌아오지 않나요?"를 펼쳐 로그인 코드로 진행해 주세요.',
      '만료되었거나 이미 사용된 코드예요. 다시 시도해주세요.',
    ]);
    fireEvent.click(screen.getByRole('button', { name: '브라우저로 로그인' }));
    await waitFor(() => expect(screen.getAllByRole('alert')).toHaveLength(1));
    expect(openLogin).toHaveBeenCalledTimes(2);
    expect(screen.getByText('브라우저에서 로그인하면 이 창으로 자동으로 돌아와요.').className).toBe('lm-login__hint');
  });

  it.each<[string | null, string]>([
    ['onboarding_incomplete', '모바일 앱에서 닉네임 설정을 마친 뒤 이용할 수 있어요.'],
    ['something_new', '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
    [null, '이 계정은 현재 이용할 수 없어요. 모바일 앱에서 상태를 확인해주세요.'],
  ])('ineligible (%s) shows only the heading and the account text', (reason, text) => {
    session({ phase: 'ineligible', reason, loginError: 'x' });
    const { container } = render(<LoginScreen openLogin={vi.fn()} />);
    expect(screen.getByRole('heading').textContent).toBe('루모라 채팅');
    expect(container.querySelectorAll('p')).toHaveLength(1);
    expect(container.querySelector('p')!.textContent).toBe(text);
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(container.querySelector('input')).toBeNull();
  });
});
