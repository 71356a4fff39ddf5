import { createContext, type ComponentChildren } from 'preact';
import { useContext, useEffect, useMemo, useState } from 'preact/hooks';
import { createAuthSession, type AuthSession } from './AuthSession';
import type { SessionState } from './authState';

export interface AuthValue extends SessionState {
  submitTicket(ticket: string): Promise<void>;
  logout(): Promise<void>;
  expireSession(token?: string | null): Promise<void>;
  /** Notices about the session for the signed-in frame; yields the unsubscribe. */
  subscribeNotices(listener: (text: string) => void): () => void;
}

const AuthContext = createContext<AuthValue | null>(null);

export interface AuthProviderProps {
  children?: ComponentChildren;
  /** The session to publish; one bound to the shell (or the browser fallbacks) by default. */
  session?: AuthSession;
}

/** Holds the member's desktop session for everything rendered inside it. */
export function AuthProvider({ children, session }: AuthProviderProps) {
  const [auth] = useState(() => session ?? createAuthSession());
  const [state, setState] = useState<SessionState>(() => auth.getState());

  useEffect(() => {
    const unsubscribe = auth.subscribe(setState);
    auth.start();
    setState(auth.getState());
    return () => {
      unsubscribe();
      auth.stop();
    };
  }, [auth]);

  const value = useMemo<AuthValue>(
    () => ({
      ...state,
      submitTicket: auth.submitTicket,
      logout: auth.logout,
      expireSession: auth.expireSession,
      subscribeNotices: auth.subscribeNotices,
    }),
    [auth, state],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth outside AuthProvider');
  return value;
}
