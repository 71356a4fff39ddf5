import { afterEach, describe, expect, it, vi } from 'vitest';
import { fitWithin } from './fitWithin';
import {
  ENCODE_FAILED_TEXT,
  MAX_INPUT_BYTES,
  NO_SURFACE_TEXT,
  prepareImage,
  TARGET_OUTPUT_BYTES,
  TOO_LARGE_TEXT,
  UNREADABLE_TEXT,
  AttachmentError,
  type DecodedImage,
} from './prepareImage';

describe('fitWithin', () => {
  it.each([
    // width, height, longest side, expected
    [3000, 2000, 2400, [2400, 1600]],
    [2000, 3000, 1920, [1280, 1920]],
    [4000, 3000, 1280, [1280, 960]],
    [2400, 100, 2400, [2400, 100]],
    [800, 600, 2400, [800, 600]],
    [1, 5000, 2400, [1, 2400]],
    [5000, 1, 1280, [1280, 1]],
    // 3 × 200 / 400 = 1.5: halves go up
    [400, 3, 200, [200, 2]],
    // 5 × 200 / 400 = 2.5 → 3, 1 × 200 / 400 = 0.5 → 1
    [5, 400, 200, [3, 200]],
    [4001, 3001, 1280, [1280, 960]],
  ])('%i × %i into %i → %j', (width, height, longest, [w, h]) => {
    expect(fitWithin(width, height, longest)).toEqual({ width: w, height: h });
  });
});

interface Encoding {
  width: number;
  height: number;
  quality: number;
}

/** A decoded image whose encodings have the given sizes, step by step. */
function fakeImage(width: number, height: number, sizes: number[]) {
  const encodings: Encoding[] = [];
  const release = vi.fn();
  const image: DecodedImage = {
    width,
    height,
    encodeJpeg: (w, h, quality) => {
      encodings.push({ width: w, height: h, quality });
      const size = sizes[encodings.length - 1] ?? 1;
      return Promise.resolve(new Blob([new Uint8Array(size)], { type: 'image/jpeg' }));
    },
    release,
  };
  return { image, encodings, release, decode: vi.fn(() => Promise.resolve(image)) };
}

const file = (size = 1000, type = 'image/png') => new File([new Uint8Array(size)], 'x', { type });
const MIB = 1024 * 1024;

describe('prepareImage ladder', () => {
  it.each([
    {
      name: 'a 3000 × 2000 PNG small enough at the first step',
      size: [3000, 2000],
      sizes: [2 * MIB],
      step: 1,
      out: [2400, 1600],
    },
    {
      name: 'a first encoding of exactly the target size',
      size: [3000, 2000],
      sizes: [TARGET_OUTPUT_BYTES],
      step: 1,
      out: [2400, 1600],
    },
    {
      name: 'a small image, still encoded again at its own size',
      size: [640, 480],
      sizes: [80_000],
      step: 1,
      out: [640, 480],
    },
    {
      name: 'a photo that first fits at step 3',
      size: [4000, 3000],
      sizes: [9 * MIB, TARGET_OUTPUT_BYTES + 1, 3 * MIB],
      step: 3,
      out: [1280, 960],
    },
    {
      name: 'a photo over the target at every step, sent as step 5',
      size: [4000, 3000],
      sizes: [9 * MIB, 8 * MIB, 6 * MIB, 5.5 * MIB, 5 * MIB],
      step: 5,
      out: [1280, 960],
    },
  ])('$name', async ({ size: [width, height], sizes, step, out }) => {
    const fake = fakeImage(width!, height!, sizes);
    const prepared = await prepareImage(file(), fake.decode);
    expect(prepared).toMatchObject({ step, width: out[0], height: out[1] });
    expect(prepared.bytes.size).toBe(sizes[step - 1]);
    expect(fake.encodings.length).toBe(step);
    expect(fake.release).toHaveBeenCalledTimes(1);
  });

  it('walks the sizes and qualities of the ladder in order', async () => {
    const fake = fakeImage(4000, 3000, Array(5).fill(10 * MIB));
    await prepareImage(file(), fake.decode);
    expect(fake.encodings).toEqual([
      { width: 2400, height: 1800, quality: 0.9 },
      { width: 1920, height: 1440, quality: 0.85 },
      { width: 1280, height: 960, quality: 0.8 },
      { width: 1280, height: 960, quality: 0.75 },
      { width: 1280, height: 960, quality: 0.7 },
    ]);
  });

  it('takes a file of exactly 10 MiB and refuses one byte more before decoding', async () => {
    const fake = fakeImage(100, 100, [1000]);
    await expect(prepareImage(file(MAX_INPUT_BYTES), fake.decode)).resolves.toMatchObject({ step: 1 });
    await expect(prepareImage(file(MAX_INPUT_BYTES + 1), fake.decode)).rejects.toThrow(TOO_LARGE_TEXT);
    expect(fake.decode).toHaveBeenCalledTimes(1);
  });

  it('turns decoding and encoding failures into their texts and releases the image', async () => {
    await expect(prepareImage(file(), () => Promise.reject(new Error('bad data')))).rejects.toThrow(UNREADABLE_TEXT);

    const release = vi.fn();
    const failing = (error: unknown): DecodedImage => ({
      width: 10,
      height: 10,
      encodeJpeg: () => Promise.reject(error),
      release,
    });
    await expect(prepareImage(file(), async () => failing(new AttachmentError(NO_SURFACE_TEXT)))).rejects.toThrow(
      NO_SURFACE_TEXT,
    );
    await expect(prepareImage(file(), async () => failing(new DOMException('out of memory')))).rejects.toThrow(
      ENCODE_FAILED_TEXT,
    );
    expect(release).toHaveBeenCalledTimes(2);
  });
});

describe('prepareImage on the web view canvas', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  function stubBitmap(width: number, height: number) {
    const close = vi.fn();
    vi.stubGlobal('createImageBitmap', vi.fn(() => Promise.resolve({ width, height, close })));
    return close;
  }

  function stubCanvas(blobType: string) {
    const drawImage = vi.fn();
    const sizes: [number, number][] = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      sizes.push([this.width, this.height]);
      return { drawImage } as unknown as CanvasRenderingContext2D;
    } as unknown as HTMLCanvasElement['getContext']);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((callback) => {
      callback(new Blob([new Uint8Array(100)], { type: blobType }));
    });
    return { drawImage, sizes };
  }

  it('draws the whole image onto a surface of the fitted size and releases the bitmap', async () => {
    const close = stubBitmap(3000, 2000);
    const { drawImage, sizes } = stubCanvas('image/jpeg');
    const prepared = await prepareImage(file());
    expect(prepared).toMatchObject({ width: 2400, height: 1600, step: 1 });
    expect(sizes).toEqual([[2400, 1600]]);
    expect(drawImage).toHaveBeenCalledWith(expect.anything(), 0, 0, 2400, 1600);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('fails when the engine has no drawing surface', async () => {
    const close = stubBitmap(30, 20);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    await expect(prepareImage(file())).rejects.toThrow(NO_SURFACE_TEXT);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('refuses an encoder that hands back another format than JPEG', async () => {
    stubBitmap(30, 20);
    stubCanvas('image/png');
    await expect(prepareImage(file())).rejects.toThrow(ENCODE_FAILED_TEXT);
  });
});
