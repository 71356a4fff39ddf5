import { useState } from 'preact/hooks';
import { useAuth } from '../services/AuthProvider';
import { accountStateMessage } from '../services/loginMessages';
import { openLoginPage } from '../services/openLoginPage';

export const BROWSER_OPEN_FAILED_TEXT =
  '브라우저를 열지 못했어요. 아래 "자동으로 돌아오지 않나요?"를 펼쳐 로그인 코드로 진행해 주세요.';

/** Shortest pasted code (after trimming) the confirm button accepts. */
export const MIN_CODE_LENGTH = 16;

export interface LoginScreenProps {
  /** Opens the web login page; the shell's browser opener by default. */
  openLogin?: () => Promise<void>;
}

export function LoginScreen({ openLogin = openLoginPage }: LoginScreenProps) {
  const { phase, reason, loginError, submitTicket } = useAuth();
  const [openError, setOpenError] = useState<string | null>(null);
  const [code, setCode] = useState('');

  if (phase === 'ineligible') {
    return (
      <main class="lm-login">
        <h1 class="lm-login__title">루모라 채팅</h1>
        <p class="lm-login__text">{accountStateMessage(reason)}</p>
      </main>
    );
  }

  const codeReady = code.trim().length >= MIN_CODE_LENGTH;
  const openBrowser = async () => {
    setOpenError(null);
    try {
      await openLogin();
    } catch {
      setOpenError(BROWSER_OPEN_FAILED_TEXT);
    }
  };
  const submit = (event: Event) => {
    event.preventDefault();
    if (codeReady) void submitTicket(code);
  };

  return (
    <main class="lm-login">
      <h1 class="lm-login__title">루모라 채팅</h1>
      <button type="button" class="lm-login__button" onClick={() => void openBrowser()}>
        브라우저로 로그인
      </button>
      <p class="lm-login__hint">브라우저에서 로그인하면 이 창으로 자동으로 돌아와요.</p>
      <details>
        <summary>자동으로 돌아오지 않나요?</summary>
        <form onSubmit={submit}>
          <p class="lm-login__text">로그인 페이지에 표시된 코드를 붙여넣어 주세요.</p>
          <input
            class="lm-login__field"
            type="text"
            placeholder="로그인 코드"
            aria-label="로그인 코드"
            autocomplete="off"
            spellcheck={false}
            value={code}
            onInput={(event) => setCode(event.currentTarget.value)}
          />
          <button type="submit" class="lm-login__button" disabled={!codeReady}>
            확인
          </button>
        </form>
      </details>
      {openError && (
        <p class="lm-login__error" role="alert">
          {openError}
        </p>
      )}
      {loginError && (
        <p class="lm-login__error" role="alert">
          {loginError}
        </p>
      )}
    </main>
  );
}
