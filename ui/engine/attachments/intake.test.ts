import { describe, expect, it, vi } from 'vitest';
import { intakeImages, TOO_MANY_TEXT, WRONG_TYPE_TEXT } from './intake';
import { AttachmentError, TOO_LARGE_TEXT, UNREADABLE_TEXT, type PreparedImage } from './prepareImage';

/**
 * A file for the table: its name says how its preparation ends ("ok", "big" for the size refusal,
 * "bad" for a failure without a message) and after how many milliseconds.
 */
function file(name: string, type: string, delay = 0) {
  return Object.assign(new File([name], name, { type }), { delay });
}

type TestFile = ReturnType<typeof file>;

function prepare(f: Blob): Promise<PreparedImage> {
  const { name, delay } = f as TestFile;
  return new Promise((resolve, reject) =>
    setTimeout(() => {
      if (name.startsWith('big')) reject(new AttachmentError(TOO_LARGE_TEXT));
      else if (name.startsWith('bad')) reject(new Error(''));
      else resolve({ bytes: new Blob([name], { type: 'image/jpeg' }), width: 1, height: 1, step: 1 });
    }, delay),
  );
}

const gif = file('gif', 'image/gif');
const heic = file('heic', 'image/heic');
const untyped = file('untyped', '');

describe('intakeImages', () => {
  it.each([
    { name: 'no files', files: [], present: 0, hints: [], kept: [] },
    { name: 'a GIF beside a PNG', files: [gif, file('ok1', 'image/png')], present: 0, hints: [WRONG_TYPE_TEXT], kept: ['ok1'] },
    { name: 'a file with no declared type', files: [untyped], present: 0, hints: [WRONG_TYPE_TEXT], kept: [] },
    {
      name: 'type refusal first, then preparation failures in file order even when they end in reverse',
      files: [file('big', 'image/jpeg', 30), heic, file('bad', 'image/png', 10), file('ok1', 'image/webp')],
      present: 0,
      hints: [WRONG_TYPE_TEXT, TOO_LARGE_TEXT, UNREADABLE_TEXT],
      kept: ['ok1'],
    },
    {
      name: 'four chosen with three present: the first two are kept',
      files: [file('ok1', 'image/jpeg', 30), file('ok2', 'image/jpeg', 20), file('ok3', 'image/png', 10), file('ok4', 'image/png')],
      present: 3,
      hints: [TOO_MANY_TEXT],
      kept: ['ok1', 'ok2'],
    },
    {
      name: 'all three kinds of problem: the count limit comes last',
      files: [file('ok1', 'image/png'), gif, file('bad', 'image/png'), file('ok2', 'image/png')],
      present: 4,
      hints: [WRONG_TYPE_TEXT, UNREADABLE_TEXT, TOO_MANY_TEXT],
      kept: ['ok1'],
    },
    { name: 'a full list', files: [file('ok1', 'image/png')], present: 5, hints: [TOO_MANY_TEXT], kept: [] },
  ])('$name', async ({ files, present, hints, kept }) => {
    vi.useFakeTimers();
    try {
      const refuse = vi.fn<(text: string) => void>();
      const prepareSpy = vi.fn(prepare);
      const done = intakeImages(files, { prepare: prepareSpy, roomLeft: () => 5 - present, refuse });
      await vi.runAllTimersAsync();
      const images = await done;
      expect(refuse.mock.calls.map(([text]) => text)).toEqual(hints);
      expect(await Promise.all(images.map((image) => image.bytes.text()))).toEqual(kept);
      // Refused types never reach the decoder.
      for (const [f] of prepareSpy.mock.calls) expect(['image/jpeg', 'image/png', 'image/webp']).toContain(f.type);
    } finally {
      vi.useRealTimers();
    }
  });

  it('tells a type refusal before any preparation ends', async () => {
    const refuse = vi.fn();
    const pending = intakeImages([gif, file('ok1', 'image/png')], {
      prepare: () => new Promise<PreparedImage>(() => undefined),
      roomLeft: () => 5,
      refuse,
    });
    expect(refuse).toHaveBeenCalledWith(WRONG_TYPE_TEXT);
    void pending;
  });
});
