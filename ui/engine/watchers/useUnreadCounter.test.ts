import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useUnreadCounter, type UnreadCounterHooks } from './useUnreadCounter';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it('reads 0 without a token, follows the service with one, and clears the indicators when it goes', async () => {
  const hooks: UnreadCounterHooks = {
    fetchUnread: vi.fn(async () => ({ total_unread_count: 4, dm_unread_count: 1, group_unread_count: 2 })),
    applyIndicators: vi.fn(),
  };
  const hook = renderHook(({ token }: { token: string | null }) => useUnreadCounter(token, hooks), {
    initialProps: { token: null as string | null },
  });
  await hook.result.current.refresh();
  expect(hook.result.current).toMatchObject({ unread: 0, dmUnread: 0, groupUnread: 0, capped: false });
  expect(hooks.fetchUnread).not.toHaveBeenCalled();

  hook.rerender({ token: 'session' });
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(hooks.fetchUnread).toHaveBeenCalledWith('session');
  expect(hook.result.current).toMatchObject({ unread: 6, dmUnread: 1, groupUnread: 2, capped: false });
  expect(hooks.applyIndicators).toHaveBeenLastCalledWith(6, false);

  hook.rerender({ token: null });
  expect(hook.result.current).toMatchObject({ unread: 0, dmUnread: 0, groupUnread: 0, capped: false });
  expect(hooks.applyIndicators).toHaveBeenLastCalledWith(0, false);
});
