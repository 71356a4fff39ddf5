import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/preact';
import { lazyScreen } from './lazyScreen';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Greeting({ name }: { name: string }) {
  return <p>hello {name}</p>;
}

/** A chunk that arrives when the test says so. */
function manualChunk() {
  const calls: { resolve: (c: typeof Greeting) => void; reject: (e: Error) => void }[] = [];
  const load = vi.fn(
    () => new Promise<typeof Greeting>((resolve, reject) => calls.push({ resolve, reject })),
  );
  return { load, calls };
}

/** Lets the chunk's promise and the re-render it asks for run. */
const flush = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

describe('lazyScreen', () => {
  it('shows the placeholder until the chunk is in, then the screen with its props', async () => {
    const chunk = manualChunk();
    const Lazy = lazyScreen(chunk.load, () => <div class="frame" />);
    const view = render(<Lazy name="a" />);
    expect(view.container.innerHTML).toBe('<div class="frame"></div>');
    chunk.calls[0]!.resolve(Greeting);
    await flush();
    expect(view.container.textContent).toBe('hello a');
    view.rerender(<Lazy name="b" />);
    expect(view.container.textContent).toBe('hello b');
  });

  it('renders a preloaded screen at once, and loads the chunk only once', async () => {
    const chunk = manualChunk();
    const Lazy = lazyScreen(chunk.load);
    const first = Lazy.preload();
    expect(Lazy.preload()).toBe(first);
    chunk.calls[0]!.resolve(Greeting);
    await first;
    const view = render(<Lazy name="now" />);
    expect(view.container.textContent).toBe('hello now');
    expect(chunk.load).toHaveBeenCalledTimes(1);
  });

  it('a failed load keeps the placeholder; the next mount tries again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const chunk = manualChunk();
    const Lazy = lazyScreen(chunk.load);
    const view = render(<Lazy name="x" />);
    chunk.calls[0]!.reject(new Error('gone'));
    await flush();
    expect(view.container.innerHTML).toBe('');
    expect(error).toHaveBeenCalled();
    view.unmount();

    const again = render(<Lazy name="y" />);
    expect(chunk.load).toHaveBeenCalledTimes(2);
    chunk.calls[1]!.resolve(Greeting);
    await flush();
    expect(again.container.textContent).toBe('hello y');
  });
});
