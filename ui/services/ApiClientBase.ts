import { settings } from '../config';
import { ApiError } from './ApiError';
import { bearerTokenOf } from './apiFetch';
import { chatHeaders } from './chatHeaders';
import { readJsonRecord, textMember } from './jsonBody';

export type UnauthorizedCallback = (token: string | null) => void;

export const SESSION_EXPIRED_TEXT = '로그인이 만료되었습니다. 다시 로그인해주세요.';

export class ApiClientBase {
  private unauthorizedCallback: UnauthorizedCallback | null = null;

  constructor(readonly baseUrl: string = settings.apiBaseUrl) {}

  /** One callback at a time; installing another replaces it. */
  setUnauthorizedCallback(callback: UnauthorizedCallback | null): void {
    this.unauthorizedCallback = callback;
  }

  handleUnauthorized(token: string | null): void {
    console.warn('🚫 401 Unauthorized detected, triggering logout...');
    this.unauthorizedCallback?.(token);
  }

  /**
   * A 401: the session is told which token was refused (the caller's, else the one the request
   * carried), never the current one, so a late refusal of an old token cannot end a newer session.
   * The body is not read.
   */
  handleResponseError(answer: Response, _fallbackText: string, token?: string | null): never {
    this.handleUnauthorized(token || bearerTokenOf(answer));
    throw new ApiError(SESSION_EXPIRED_TEXT, { status: answer.status });
  }

  getHeaders(token?: string | null): Record<string, string> {
    return chatHeaders(token);
  }

  /** Turns a non-2xx answer into an ApiError: the service's code wins over its message here. */
  async throwError(answer: Response, fallbackText: string, token?: string | null): Promise<never> {
    if (answer.status === 401) this.handleResponseError(answer, fallbackText, token);
    const body = await readJsonRecord(answer);
    const code = textMember(body, 'error');
    const retryAfter = body.retryAfter;
    const hint = body.hint;
    throw new ApiError(code ?? textMember(body, 'message') ?? `${fallbackText} (${answer.status})`, {
      status: answer.status,
      ...(code !== undefined ? { code } : {}),
      ...('limit' in body ? { limit: body.limit } : {}),
      ...(typeof retryAfter === 'number' ? { retryAfter } : {}),
      ...(typeof hint === 'string' ? { hint } : {}),
    });
  }
}
