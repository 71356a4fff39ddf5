import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/preact';
import { SignedMediaCache } from './SignedMediaCache';
import { useSignedMediaRefresh } from './useSignedMediaRefresh';
import { message } from './testMessages';
import type { ChatMessage } from '../services/wire';

let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function setup(messages: ChatMessage[]) {
  const asked: string[][] = [];
  // The cache's clock follows the fake timers, so URLs go stale as time is advanced.
  const cache = new SignedMediaCache(
    async (paths) => {
      asked.push(paths);
      return { urls: paths.map((p) => `u/${p}`), thumbUrls: [] };
    },
    () => Date.now(),
  );
  const hook = renderHook(({ list }) => useSignedMediaRefresh(cache, list), { initialProps: { list: messages } });
  return { asked, cache, hook };
}

describe('useSignedMediaRefresh', () => {
  it('signs at once, then every minute while visible, and when the page shows again', async () => {
    const { asked, cache, hook } = setup([message(1, { media: [{ path: 'a' }] })]);
    await advance(0);
    expect(asked).toEqual([['a']]);
    expect(cache.getUrl('a')).toBe('u/a');
    expect(hook.result.current).toBe(1);

    visibility = 'hidden';
    await advance(5 * 60_000);
    expect(asked).toHaveLength(1);

    visibility = 'visible';
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(asked).toEqual([['a'], ['a']]);
    expect(hook.result.current).toBe(2);

    await advance(60_000);
    expect(hook.result.current).toBe(3);
  });

  it('asks nothing for a window without media, and starts again when the window changes', async () => {
    const { asked, hook } = setup([message(1)]);
    await advance(60_000);
    expect(asked).toEqual([]);
    expect(hook.result.current).toBe(0);
    hook.rerender({ list: [message(1), message(2, { media: [{ type: 'video', path: 'v', poster_path: 'p' }] })] });
    await advance(0);
    expect(asked).toEqual([['p']]);
  });
});
