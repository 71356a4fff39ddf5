// HomeScreen's unread counter: polls while there is a session token and keeps the window title,
// tray tooltip and badge in step; without a token everything reads 0.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { chatApiClient } from '../../services/ChatApiClient';
import { applyUnreadIndicators } from '../../services/notify';
import type { UnreadTotals } from '../../services/wire';
import { UnreadCounter } from './UnreadCounter';
import { NO_UNREAD, type UnreadValues } from './unreadValues';

export interface UnreadCounterState extends UnreadValues {
  /** Resolves when a refresh that started at or after the call has ended (at once without a token). */
  refresh: () => Promise<void>;
}

export interface UnreadCounterHooks {
  fetchUnread?: (token: string) => Promise<UnreadTotals>;
  applyIndicators?: (count: number, capped: boolean) => void | Promise<void>;
  pollMs?: number;
}

export function useUnreadCounter(token: string | null, hooks: UnreadCounterHooks = {}): UnreadCounterState {
  const [values, setValues] = useState<UnreadValues>(NO_UNREAD);
  const counter = useRef<UnreadCounter | null>(null);
  const hooksRef = useRef(hooks);
  hooksRef.current = hooks;

  useEffect(() => {
    if (!token) return;
    const { fetchUnread, applyIndicators, pollMs } = hooksRef.current;
    const instance = new UnreadCounter({
      fetchUnread: () => (fetchUnread ?? ((t: string) => chatApiClient.getChatUnread(t)))(token),
      applyIndicators: applyIndicators ?? applyUnreadIndicators,
      onChange: setValues,
      ...(pollMs !== undefined ? { pollMs } : {}),
    });
    counter.current = instance;
    instance.start();
    return () => {
      instance.stop();
      if (counter.current === instance) counter.current = null;
      setValues(NO_UNREAD);
    };
  }, [token]);

  const refresh = useCallback(() => counter.current?.refresh() ?? Promise.resolve(), []);
  return { ...(token ? values : NO_UNREAD), refresh };
}
