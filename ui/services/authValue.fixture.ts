// What useAuth() gives a screen under test: signed out unless the fields say otherwise, every
// action a mock.
import { vi } from 'vitest';
import type { AuthValue } from './AuthProvider';

export function fakeAuthValue(fields: Partial<AuthValue> = {}): AuthValue {
  return {
    phase: 'loggedOut',
    token: null,
    profile: null,
    reason: null,
    loginError: null,
    submitTicket: vi.fn(async () => undefined),
    logout: vi.fn(async () => undefined),
    expireSession: vi.fn(async () => undefined),
    subscribeNotices: () => () => undefined,
    ...fields,
  };
}
