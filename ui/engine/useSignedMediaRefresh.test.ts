import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/preact';
import { SignedMediaCache } from './SignedMediaCache';
import { useSignedMediaRefresh } from './useSignedMediaRefresh';
import { message } from './testMessages';
import type { ChatMessage, SignedMedia } from '../services/wire';

let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  signings = 0;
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

function setup(messages: ChatMessage[], answer: (paths: string[]) => Promise<Partial<SignedMedia>> = signEach) {
  const asked: string[][] = [];
  // The cache's clock follows the fake timers, so URLs go stale as time is advanced.
  const cache = new SignedMediaCache(
    (paths) => {
      asked.push(paths);
      return answer(paths);
    },
    () => Date.now(),
  );
  let renders = 0;
  // Each render also reads the cache the way a message row does.
  const hook = renderHook(
    ({ list }) => {
      renders += 1;
      return { version: useSignedMediaRefresh(cache, list), url: cache.getUrl('a') };
    },
    { initialProps: { list: messages } },
  );
  return { asked, cache, hook, renders: () => renders };
}

// Every signing hands out a new URL, as the service does.
let signings = 0;
const signEach = async (paths: string[]) => {
  signings += 1;
  return { urls: paths.map((p) => `u${signings}/${p}`), thumbUrls: [] };
};

describe('useSignedMediaRefresh', () => {
  it('signs at once, then every minute while visible, and when the page shows again', async () => {
    const { asked, cache, hook } = setup([message(1, { media: [{ path: 'a' }] })]);
    await advance(0);
    expect(asked).toEqual([['a']]);
    expect(cache.getUrl('a')).toBe('u1/a');
    expect(hook.result.current).toEqual({ version: 1, url: 'u1/a' });

    visibility = 'hidden';
    await advance(5 * 60_000);
    expect(asked).toHaveLength(1);

    visibility = 'visible';
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(asked).toEqual([['a'], ['a']]);
    expect(hook.result.current).toEqual({ version: 2, url: 'u2/a' });

    await advance(4 * 60_000);
    expect(asked).toHaveLength(3);
    expect(hook.result.current).toEqual({ version: 3, url: 'u3/a' });
  });

  it('asks nothing for a window without media, and starts again when the window changes', async () => {
    const { asked, hook } = setup([message(1)]);
    await advance(60_000);
    expect(asked).toEqual([]);
    expect(hook.result.current.version).toBe(0);
    hook.rerender({ list: [message(1), message(2, { media: [{ type: 'video', path: 'v', poster_path: 'p' }] })] });
    await advance(0);
    expect(asked).toEqual([['p']]);
  });

  it('renders nothing again after a pass that changed no URL', async () => {
    // 'a' signs to the same URL every time; 'b' is never signed.
    const { asked, hook, renders } = setup([message(1, { media: [{ path: 'a' }, { path: 'b' }] })], async (paths) => ({
      urls: paths.map((p) => (p === 'a' ? 'same/a' : null)),
    }));
    await advance(0);
    expect(hook.result.current).toEqual({ version: 1, url: 'same/a' });
    const after = renders();

    // Fresh URLs (nothing asked), a retry of 'b' that fails again, a re-signing of 'a' to the same URL.
    await advance(4 * 60_000);
    expect(asked.length).toBeGreaterThan(2);
    expect(asked.flat()).toContain('a');
    // A new message without media restarts the pass, which signs nothing.
    hook.rerender({ list: [message(1, { media: [{ path: 'a' }, { path: 'b' }] }), message(2)] });
    await advance(60_000);
    expect(hook.result.current.version).toBe(1);
    expect(renders()).toBe(after + 1);
  });

  it('announces the URLs of a pass that was still signing when the window changed', async () => {
    let answer: (() => void) | null = null;
    const { asked, hook } = setup([message(1, { media: [{ path: 'a' }] })], (paths) =>
      new Promise((resolve) => {
        answer = () => resolve({ urls: paths.map((p) => `late/${p}`) });
      }),
    );
    await advance(0);
    hook.rerender({ list: [message(1, { media: [{ path: 'a' }] }), message(2)] });
    await advance(0);
    expect(asked).toEqual([['a']]);
    expect(hook.result.current).toEqual({ version: 0, url: null });

    await act(async () => {
      answer!();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(hook.result.current).toEqual({ version: 1, url: 'late/a' });
  });
});
