import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { imageSaveAllowed, videoSaveAllowed } from './savePolicy';
import { FAILED_TEXT, UNSUPPORTED_TEXT, VideoPlayer } from './VideoPlayer';

/** A resolver whose answers the test gives, one per call. */
function resolver() {
  const calls: { path: string; answer: (url: string | null) => void; fail: () => void }[] = [];
  const resolveUrl = (path: string) =>
    new Promise<string | null>((resolve, reject) => calls.push({ path, answer: resolve, fail: () => reject(new Error('sign failed')) }));
  return { calls, resolveUrl };
}

const video = () => document.querySelector('video') as HTMLVideoElement | null;
const alertText = () => screen.queryByRole('alert')?.querySelector('p')?.textContent ?? null;
const retryButton = () => screen.queryByRole('button', { name: '다시 시도' });

/** Gives the element a picture size, as the engine does once it knows the frames. */
function setSize(element: HTMLVideoElement, width: number, height: number) {
  Object.defineProperty(element, 'videoWidth', { configurable: true, get: () => width });
  Object.defineProperty(element, 'videoHeight', { configurable: true, get: () => height });
}

afterEach(cleanup);

describe('VideoPlayer states', () => {
  it('shows the loading text, then the video with the signed address, playing inline with controls, and focuses it', async () => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="chat/a/v.webm" resolveUrl={resolveUrl} saveAllowed={false} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: '동영상 재생' })).toBeTruthy();
    expect(screen.getByRole('status', { name: '동영상 불러오는 중' }).textContent).toBe('불러오는 중…');
    expect(calls.map((c) => c.path)).toEqual(['chat/a/v.webm']);
    await act(async () => calls[0]!.answer('https://media/v.webm?sig=1'));
    const element = video()!;
    expect(element.getAttribute('src')).toBe('https://media/v.webm?sig=1');
    expect(element.controls).toBe(true);
    expect(element.autoplay).toBe(true);
    expect(element.hasAttribute('playsinline')).toBe(true);
    expect(screen.queryByRole('status')).toBeNull();
    await act(async () => {});
    expect(document.activeElement).toBe(element);
  });

  it.each([
    ['an empty answer', (c: { answer: (u: string | null) => void }) => c.answer('')],
    ['no address', (c: { answer: (u: string | null) => void }) => c.answer(null)],
    ['a failed signing', (c: { fail: () => void }) => c.fail()],
  ])('fails with a retry on %s instead of loading for ever', async (_what, finish) => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed={false} onClose={() => {}} />);
    await act(async () => finish(calls[0]! as never));
    expect(alertText()).toBe(FAILED_TEXT);
    expect(retryButton()).toBeTruthy();
    expect(video()).toBeNull();
  });

  it('fails on a playback error, and a retry signs afresh and continues where playback stopped', async () => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed={false} onClose={() => {}} />);
    await act(async () => calls[0]!.answer('https://media/v?sig=1'));
    const first = video()!;
    fireEvent.loadedMetadata(first);
    expect(first.currentTime).toBe(0);
    first.currentTime = 2.5;
    fireEvent.timeUpdate(first);
    fireEvent.error(first);
    expect(alertText()).toBe(FAILED_TEXT);

    fireEvent.click(retryButton()!);
    expect(screen.getByRole('status', { name: '동영상 불러오는 중' })).toBeTruthy();
    expect(calls).toHaveLength(2);
    await act(async () => calls[1]!.answer('https://media/v?sig=2'));
    const second = video()!;
    expect(second).not.toBe(first);
    expect(second.getAttribute('src')).toBe('https://media/v?sig=2');
    // A fresh element reports position 0 before its metadata: that must not erase the position.
    fireEvent.timeUpdate(second);
    fireEvent.loadedMetadata(second);
    expect(second.currentTime).toBe(2.5);
  });

  it('ends in the unsupported text, without retry, when the loaded file has no picture', async () => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed onClose={() => {}} />);
    await act(async () => calls[0]!.answer('https://media/audio-only'));
    const element = video()!;
    setSize(element, 0, 0);
    fireEvent.loadedData(element);
    // Playback has to move on first: until then the size may simply not have arrived.
    expect(screen.queryByRole('alert')).toBeNull();
    element.currentTime = 0.2;
    fireEvent.timeUpdate(element);
    expect(alertText()).toBe(UNSUPPORTED_TEXT);
    expect(retryButton()).toBeNull();
    expect(video()).toBeNull();
  });

  it('stays ready when the picture size arrives after the first frame', async () => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed onClose={() => {}} />);
    await act(async () => calls[0]!.answer('https://media/v'));
    const element = video()!;
    setSize(element, 0, 0);
    fireEvent.loadedData(element);
    setSize(element, 320, 240);
    element.currentTime = 0.2;
    fireEvent.timeUpdate(element);
    expect(video()).toBe(element);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('stays ready when the first frame has a size', async () => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed onClose={() => {}} />);
    await act(async () => calls[0]!.answer('https://media/v'));
    setSize(video()!, 320, 240);
    fireEvent.loadedData(video()!);
    expect(video()).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('drops an answer that arrives after a newer resolve or after closing', async () => {
    const { calls, resolveUrl } = resolver();
    const view = render(<VideoPlayer path="one" resolveUrl={resolveUrl} saveAllowed onClose={() => {}} />);
    view.rerender(<VideoPlayer path="two" resolveUrl={resolveUrl} saveAllowed onClose={() => {}} />);
    await act(async () => calls[1]!.answer('https://media/two'));
    await act(async () => calls[0]!.answer('https://media/one'));
    expect(video()!.getAttribute('src')).toBe('https://media/two');

    const { calls: late, resolveUrl: lateResolve } = resolver();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const closed = render(<VideoPlayer path="p" resolveUrl={lateResolve} saveAllowed onClose={() => {}} />);
    closed.unmount();
    await act(async () => late[0]!.answer('https://media/late'));
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });
});

describe('VideoPlayer closing', () => {
  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: '닫기' }))],
    ['a click on the backdrop', () => fireEvent.click(screen.getByRole('dialog'))],
    ['Escape', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
  ])('closes once on %s', async (_what, press) => {
    const onClose = vi.fn();
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed onClose={onClose} />);
    await act(async () => calls[0]!.answer('https://media/v'));
    press();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('stays open on clicks on the video and on the failure alert', async () => {
    const onClose = vi.fn();
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed onClose={onClose} />);
    await act(async () => calls[0]!.answer('https://media/v'));
    fireEvent.click(video()!);
    fireEvent.error(video()!);
    fireEvent.click(screen.getByRole('alert'));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('save policy', () => {
  // The test DOM lacks the reflected `draggable` property and the `ondragstart` handler slot that
  // browsers have (the UI library names the event by that slot).
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, 'ondragstart', { configurable: true, writable: true, value: null });
    Object.defineProperty(HTMLElement.prototype, 'draggable', {
      configurable: true,
      get(this: HTMLElement) {
        return this.getAttribute('draggable') === 'true';
      },
      set(this: HTMLElement, value: boolean) {
        this.setAttribute('draggable', String(value));
      },
    });
  });
  afterAll(() => {
    delete (HTMLElement.prototype as { draggable?: boolean }).draggable;
    delete (HTMLElement.prototype as { ondragstart?: unknown }).ondragstart;
  });

  it.each([
    ['global', false],
    ['group:7', false],
    ['dm:3', true],
  ] as const)('in %s, videos may be saved: %s; pictures always', (room, allowed) => {
    expect(videoSaveAllowed(room)).toBe(allowed);
    expect(imageSaveAllowed(room)).toBe(true);
  });

  it.each([
    ['a group room', false],
    ['a DM', true],
  ])('in %s the player guards the video unless saving is allowed', async (_room, saveAllowed) => {
    const { calls, resolveUrl } = resolver();
    render(<VideoPlayer path="p" resolveUrl={resolveUrl} saveAllowed={saveAllowed} onClose={() => {}} />);
    await act(async () => calls[0]!.answer('https://media/v'));
    const element = video()!;
    const controls = element.getAttribute('controlslist') ?? element.getAttribute('controlsList');
    // fireEvent answers whether the default action may run.
    const menuShown = fireEvent.contextMenu(element);
    const dragStarted = fireEvent.dragStart(element);
    const overlayMenuShown = fireEvent.contextMenu(screen.getByRole('dialog'));
    if (saveAllowed) {
      expect(controls).toBeNull();
      expect([menuShown, dragStarted, overlayMenuShown]).toEqual([true, true, true]);
    } else {
      expect(controls).toBe('nodownload');
      expect(element.getAttribute('draggable')).toBe('false');
      expect([menuShown, dragStarted, overlayMenuShown]).toEqual([false, false, false]);
    }
  });
});
