import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ImageLightbox, type ImageOperations, type LightboxImage } from './ImageLightbox';
import type { SaveResult } from './imageFile';

const three: LightboxImage[] = [
  { url: 'https://media/1.jpg', alt: '첫째' },
  { url: 'https://media/2.jpg', alt: '둘째' },
  { url: 'https://media/3.jpg', alt: '셋째' },
];
const one: LightboxImage[] = [{ url: 'https://media/1.jpg', alt: '첨부 이미지 확대' }];

const counter = () => document.querySelector('.lm-lightbox__counter')?.textContent ?? null;
const scroller = () => document.querySelector('.lm-lightbox__scroller') as HTMLElement;
const saveButton = () => screen.getByRole('button', { name: '이미지 저장' }) as HTMLButtonElement;
const copyButton = () => screen.getByRole('button', { name: '이미지 복사' }) as HTMLButtonElement;
const note = () => document.querySelector('.lm-lightbox__note')?.textContent ?? null;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('ImageLightbox strip and counter', () => {
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
  });

  it('shows "{current}/{count}" from the initial image and follows the strip as it scrolls', () => {
    render(<ImageLightbox images={three} initialIndex={1} onClose={() => {}} inShell={false} />);
    expect(scroller().scrollLeft).toBe(800);
    expect(counter()).toBe('2/3');
    expect(document.querySelector('.lm-lightbox__counter')?.getAttribute('aria-live')).toBe('polite');
    for (const [offset, shown] of [
      [1590, '3/3'],
      [390, '1/3'],
      [5000, '3/3'],
      [-40, '1/3'],
    ] as const) {
      scroller().scrollLeft = offset;
      fireEvent.scroll(scroller());
      expect(counter()).toBe(shown);
    }
  });

  it('shows every image in the strip and no counter for a single one', () => {
    render(<ImageLightbox images={one} onClose={() => {}} inShell={false} />);
    expect(screen.getByRole('dialog', { name: '이미지 크게 보기' })).toBeTruthy();
    expect(screen.getByAltText('첨부 이미지 확대').getAttribute('src')).toBe('https://media/1.jpg');
    expect(counter()).toBeNull();
    expect(scroller().scrollLeft).toBe(0);
  });
});

describe('ImageLightbox closing', () => {
  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: '닫기' }))],
    ['a click on the picture', () => fireEvent.click(screen.getByAltText('둘째'))],
    ['a click on the backdrop', () => fireEvent.click(screen.getByRole('dialog'))],
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
  ])('closes once on %s', (_what, act) => {
    const onClose = vi.fn();
    render(<ImageLightbox images={three} onClose={onClose} inShell />);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('does not close on clicks inside the action group', () => {
    const onClose = vi.fn();
    render(<ImageLightbox images={three} onClose={onClose} inShell operations={{ save: () => new Promise(() => {}), copy: async () => {} }} />);
    fireEvent.click(document.querySelector('.lm-lightbox__actions')!);
    fireEvent.click(saveButton());
    expect(onClose).not.toHaveBeenCalled();
  });

  it('locks the page scroll and keeps focus inside while open, then restores both and refocuses the opener', () => {
    document.body.style.overflow = 'scroll';
    function Room() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" aria-label="이미지 크게 보기" onClick={() => setOpen(true)}>
            picture
          </button>
          {open && <ImageLightbox images={one} onClose={() => setOpen(false)} inShell />}
        </>
      );
    }
    render(<Room />);
    const opener = screen.getByRole('button', { name: '이미지 크게 보기' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.body.style.overflow).toBe('hidden');
    const close = screen.getByRole('button', { name: '닫기' });
    expect(document.activeElement).toBe(close);
    // The last button hands Tab back to the first, and the first hands Shift+Tab to the last.
    copyButton().focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(copyButton());

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('.lm-lightbox')).toBeNull();
    expect(document.body.style.overflow).toBe('scroll');
    expect(document.activeElement).toBe(opener);
    document.body.style.overflow = '';
  });
});

describe('ImageLightbox saving and copying', () => {
  /** Operations that stay open until the test settles them. */
  function pending() {
    const calls: { kind: 'save' | 'copy'; url: string; settle: (result?: SaveResult) => void; fail: () => void }[] = [];
    const operations: ImageOperations = {
      save: (url) => new Promise<SaveResult>((resolve, reject) => calls.push({ kind: 'save', url, settle: (r) => resolve(r ?? 'saved'), fail: () => reject(new Error('x')) })),
      copy: (url) => new Promise<void>((resolve, reject) => calls.push({ kind: 'copy', url, settle: () => resolve(), fail: () => reject(new Error('x')) })),
    };
    return { calls, operations };
  }

  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('runs one operation at a time: a second press while busy opens no second dialog', async () => {
    const { calls, operations } = pending();
    render(<ImageLightbox images={three} onClose={() => {}} inShell operations={operations} />);
    // Two quick presses land before the page has redrawn the buttons as disabled.
    const save = saveButton();
    save.click();
    save.click();
    await act(async () => {});
    fireEvent.click(copyButton());
    expect(calls.map((c) => c.kind)).toEqual(['save']);
    expect(calls[0]!.url).toBe('https://media/1.jpg');
    expect(saveButton().disabled).toBe(true);
    expect(copyButton().disabled).toBe(true);
    await act(async () => calls[0]!.settle('saved'));
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    expect(calls).toHaveLength(2);
  });

  it('saves the image on screen', async () => {
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    const { calls, operations } = pending();
    render(<ImageLightbox images={three} initialIndex={2} onClose={() => {}} inShell operations={operations} />);
    fireEvent.click(saveButton());
    expect(calls[0]!.url).toBe('https://media/3.jpg');
  });

  it.each([
    ['a save that was made', 'save', (c: { settle: (r?: SaveResult) => void }) => c.settle('saved'), '저장했어요'],
    ['a save that was cancelled', 'save', (c: { settle: (r?: SaveResult) => void }) => c.settle('canceled'), null],
    ['a failed save', 'save', (c: { fail: () => void }) => c.fail(), '저장하지 못했어요'],
    ['a copy', 'copy', (c: { settle: () => void }) => c.settle(), '복사했어요'],
    ['a failed copy', 'copy', (c: { fail: () => void }) => c.fail(), '복사하지 못했어요'],
  ] as const)('notes %s for 2500 ms', async (_what, kind, finish, text) => {
    const { calls, operations } = pending();
    render(<ImageLightbox images={one} onClose={() => {}} inShell operations={operations} />);
    fireEvent.click(kind === 'save' ? saveButton() : copyButton());
    await act(async () => finish(calls[0]! as never));
    expect(note()).toBe(text);
    if (text === null) return;
    expect(screen.getByRole('status').textContent).toBe(text);
    await act(async () => {
      vi.advanceTimersByTime(2499);
    });
    expect(note()).toBe(text);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(note()).toBeNull();
  });

  it('replaces a note with a newer one and gives it its own full 2500 ms', async () => {
    const { calls, operations } = pending();
    render(<ImageLightbox images={one} onClose={() => {}} inShell operations={operations} />);
    fireEvent.click(saveButton());
    await act(async () => calls[0]!.settle('saved'));
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    fireEvent.click(copyButton());
    await act(async () => calls[1]!.settle());
    expect(note()).toBe('복사했어요');
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(note()).toBe('복사했어요');
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(note()).toBeNull();
  });

  it('ends at once when the image has no address yet', async () => {
    const { calls, operations } = pending();
    render(<ImageLightbox images={[{ alt: '첨부 이미지 확대' }]} onClose={() => {}} inShell operations={operations} />);
    await act(async () => {
      fireEvent.click(saveButton());
    });
    expect(calls).toHaveLength(0);
    expect(saveButton().disabled).toBe(false);
    expect(note()).toBeNull();
  });

  it('offers no actions outside the shell or where saving is not allowed', () => {
    render(<ImageLightbox images={one} onClose={() => {}} inShell={false} />);
    expect(screen.queryByRole('button', { name: '이미지 저장' })).toBeNull();
    cleanup();
    render(<ImageLightbox images={one} onClose={() => {}} inShell saveAllowed={false} />);
    expect(screen.queryByRole('button', { name: '이미지 복사' })).toBeNull();
  });
});
