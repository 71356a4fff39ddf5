import { describe, expect, it } from 'vitest';
import { collectMediaPaths, SignedMediaCache, type SignPaths } from './SignedMediaCache';
import { message } from './testMessages';
import type { SignedMedia } from '../services/wire';

interface Call {
  paths: string[];
  resolve: (answer: Partial<SignedMedia>) => void;
  reject: (error: Error) => void;
}

// A signer whose answers the test hands out one by one, with a clock the test moves.
function harness() {
  const calls: Call[] = [];
  let now = 0;
  const sign: SignPaths = (paths) =>
    new Promise((resolve, reject) => {
      calls.push({ paths, resolve, reject });
    });
  const cache = new SignedMediaCache(sign, () => now);
  return {
    cache,
    calls,
    at(time: number) {
      now = time;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const signAll = (call: Call, tag: string) =>
  call.resolve({ urls: call.paths.map((p) => `${tag}/${p}`), thumbUrls: call.paths.map(() => null) });

// Answers every request with failures (no URLs) until the ensure is done.
async function failingEnsure(h: ReturnType<typeof harness>, paths: string[]) {
  const done = h.cache.ensure(paths);
  await settle();
  for (const call of h.calls.splice(0)) call.resolve({ urls: [] });
  await done;
}

describe('SignedMediaCache', () => {
  it('re-signs at 240 000 ms, not before, and keeps the old URL until the answer', async () => {
    const h = harness();
    const first = h.cache.ensure(['a']);
    signAll(h.calls[0]!, 'v1');
    await first;
    expect(h.cache.getUrl('a')).toBe('v1/a');

    h.at(239_999);
    await h.cache.ensure(['a']);
    expect(h.calls).toHaveLength(1);

    h.at(240_000);
    const again = h.cache.ensure(['a']);
    await settle();
    expect(h.calls).toHaveLength(2);
    expect(h.cache.getUrl('a')).toBe('v1/a');
    signAll(h.calls[1]!, 'v2');
    await again;
    expect(h.cache.getUrl('a')).toBe('v2/a');
  });

  it('signs 120 paths in slices of 50, 50 and 20, one after the other; a repeated path counts once', async () => {
    const h = harness();
    const paths = Array.from({ length: 120 }, (_, i) => `p${i}`);
    const done = h.cache.ensure([...paths, 'p0', 'p119']);
    await settle();
    expect(h.calls.map((c) => c.paths.length)).toEqual([50]);
    signAll(h.calls[0]!, 's');
    await settle();
    expect(h.calls.map((c) => c.paths.length)).toEqual([50, 50]);
    h.calls[1]!.reject(new Error('network'));
    await settle();
    signAll(h.calls[2]!, 's');
    await done;
    expect(h.calls.map((c) => c.paths.length)).toEqual([50, 50, 20]);
    expect(h.calls[2]!.paths).toEqual(paths.slice(100));
    expect(h.cache.getUrl('p0')).toBe('s/p0');
    expect(h.cache.getUrl('p60')).toBeNull();
    expect(h.cache.getUrl('p119')).toBe('s/p119');
  });

  it('does not ask again for a path in flight', async () => {
    const h = harness();
    const first = h.cache.ensure(['a', 'b']);
    const second = h.cache.ensure(['b', 'c']);
    await settle();
    expect(h.calls.map((c) => c.paths)).toEqual([['a', 'b'], ['c']]);
    signAll(h.calls[0]!, 'x');
    signAll(h.calls[1]!, 'x');
    await Promise.all([first, second]);
  });

  it('treats missing and null positions of a short answer as failures', async () => {
    const h = harness();
    const done = h.cache.ensure(['a', 'b', 'c']);
    h.calls[0]!.resolve({ urls: ['ua', null], thumbUrls: ['ta'] });
    await done;
    expect([h.cache.getUrl('a'), h.cache.getThumbUrl('a')]).toEqual(['ua', 'ta']);
    expect([h.cache.getUrl('b'), h.cache.getUrl('c'), h.cache.getThumbUrl('c')]).toEqual([null, null, null]);

    h.at(29_999);
    await h.cache.ensure(['b', 'c']);
    expect(h.calls).toHaveLength(1);
    h.at(30_000);
    const retry = h.cache.ensure(['a', 'b', 'c']);
    await settle();
    expect(h.calls[1]!.paths).toEqual(['b', 'c']);
    signAll(h.calls[1]!, 'r');
    await retry;
  });

  it('backs off 30, 60, 120 and 240 s, then gives the path up for good', async () => {
    const h = harness();
    const attempts: number[] = [];
    let time = 0;
    for (const wait of [0, 30_000, 60_000, 120_000, 240_000]) {
      time += wait;
      if (wait > 0) {
        h.at(time - 1);
        await h.cache.ensure(['a']);
        expect(h.calls).toHaveLength(0);
      }
      h.at(time);
      await failingEnsure(h, ['a']);
      attempts.push(time);
    }
    expect(attempts).toEqual([0, 30_000, 90_000, 210_000, 450_000]);
    h.at(10_000_000);
    await h.cache.ensure(['a']);
    expect(h.calls).toHaveLength(0);
  });

  it('loses a good URL when its re-signing fails', async () => {
    const h = harness();
    const first = h.cache.ensure(['a']);
    signAll(h.calls.shift()!, 'v1');
    await first;
    h.at(240_000);
    await failingEnsure(h, ['a']);
    expect(h.cache.getUrl('a')).toBeNull();
  });

  it('gives the full URL as thumbnail when there is none, and nothing for unknown paths', async () => {
    const h = harness();
    const done = h.cache.ensure(['a']);
    h.calls[0]!.resolve({ urls: ['ua'], thumbUrls: [null] });
    await done;
    expect(h.cache.getThumbUrl('a')).toBe('ua');
    expect(h.cache.getThumbUrl('zzz')).toBeNull();
    expect(h.cache.getUrl('zzz')).toBeNull();
  });
  it('tells whether a pass changed what readers get', async () => {
    const h = harness();
    const answered = (paths: string[], answer: Partial<SignedMedia>) => {
      const done = h.cache.ensure(paths);
      h.calls.splice(0).forEach((call) => call.resolve(answer));
      return done;
    };
    expect(await answered(['a', 'b'], { urls: ['ua', null], thumbUrls: ['ta'] })).toBe(true);
    expect(await h.cache.ensure(['a', 'b'])).toBe(false); // fresh, and backing off
    h.at(240_000);
    // Same URLs again for 'a', another failure for 'b'.
    expect(await answered(['a', 'b'], { urls: ['ua', null], thumbUrls: ['ta'] })).toBe(false);
    h.at(480_000);
    expect(await answered(['a'], { urls: ['ua'], thumbUrls: ['tb'] })).toBe(true);
    h.at(720_000);
    expect(await answered(['a'], { urls: [] })).toBe(true); // the good URL is lost
  });
});

describe('collectMediaPaths', () => {
  it('takes image paths and video stills, never the video itself', () => {
    const messages = [
      message(1, { media: [{ path: 'i1' }, { type: 'image', path: 'i2' }] }),
      message(2, { media: [{ type: 'video', path: 'v1', poster_path: 'p1' }, { type: 'video', path: 'v2' }] }),
      message(3),
    ];
    expect(collectMediaPaths(messages)).toEqual(['i1', 'i2', 'p1']);
  });
});
