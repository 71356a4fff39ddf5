// Pictures far from the view let go of their address (and so of their decoded pixels), and take
// the cache's current one when they come near again.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { MessageMedia } from './MessageMedia';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('MessageMedia far from the view', () => {
  it('drops the picture address far away and takes the current one back when near', () => {
    let tell: (near: boolean) => void = () => {};
    const roots: (Element | Document | null | undefined)[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback, options?: IntersectionObserverInit) {
          roots.push(options?.root);
          this.callback = callback;
        }
        callback: IntersectionObserverCallback;
        observe(target: Element) {
          tell = (near) => act(() => this.callback([{ target, isIntersecting: near } as IntersectionObserverEntry], this as unknown as IntersectionObserver));
        }
        unobserve() {}
        disconnect() {}
      },
    );
    let url = 'http://media.test/thumb-1';
    const view = render(
      <div class="message-list">
        <MessageMedia media={[{ type: 'image', path: 'p/1.jpg', width: 1200, height: 900 }]} expired={false} getUrl={() => null} getThumbUrl={() => url} />
      </div>,
    );
    const image = () => view.container.querySelector('img')!;
    expect(roots).toEqual([view.container.querySelector('.message-list')]);
    expect(image().getAttribute('src')).toBe('http://media.test/thumb-1');
    tell(false);
    expect(image().getAttribute('src') ?? '').toBe('');
    expect(image().getAttribute('alt')).toBe('첨부 이미지');
    url = 'http://media.test/thumb-1?renewed';
    tell(true);
    expect(image().getAttribute('src')).toBe('http://media.test/thumb-1?renewed');
  });
});
