// Losing membership of a group room ends the room screen. Every failure the screen sees goes
// through one check; only the first not-member failure acts.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { codeOf, statusOf } from '../../services/ApiError';

export const NOT_MEMBER_TEXT = '이 방의 멤버가 아니에요. 채팅 목록으로 돌아갑니다.';

export function isNotMemberFailure(error: unknown): boolean {
  return statusOf(error) === 403 && codeOf(error) === 'not_room_member';
}

export interface NotMemberGuard {
  notMember: boolean;
  /** Yields true when the failure ended the room (a group room's not-member failure). */
  check: (error: unknown) => boolean;
  /** The composer's own signal that the member lost the room. */
  markNotMember: () => void;
}

/**
 * Only group rooms act on the failure: in DMs and the open chat it is an ordinary failure.
 * `onNotMember` is read when the failure arrives and called once for the life of the screen.
 */
export function useNotMemberGuard(isGroup: boolean, onNotMember: () => void): NotMemberGuard {
  const [notMember, setNotMember] = useState(false);
  const fired = useRef(false);
  const latest = useRef(onNotMember);
  latest.current = onNotMember;
  // Failures that arrive after the screen has gone must not send the member back to the list.
  const gone = useRef(false);
  useEffect(
    () => () => {
      gone.current = true;
    },
    [],
  );

  const markNotMember = useCallback(() => {
    if (fired.current || gone.current) return;
    fired.current = true;
    setNotMember(true);
    latest.current();
  }, []);

  const check = useCallback(
    (error: unknown) => {
      if (!isGroup || !isNotMemberFailure(error)) return false;
      markNotMember();
      return true;
    },
    [isGroup, markNotMember],
  );

  return { notMember, check, markNotMember };
}
