import { describe, expect, it, vi } from 'vitest';
import { useTimeZone } from '../../engine/testTimeZone';
import { copyImagePng, fetchImageBytes, ImageFetchError, saveImageFile, suggestedImageName, type DecodedImage, type PngCanvas } from './imageFile';

// The name is made of local fields: the same wall-clock time gives the same name in any zone.
type Fields = [number, number, number, number, number, number];
const nameCases: [string, Fields, string][] = [
  ['the example of a spring morning', [2025, 2, 5, 9, 7, 3], 'lumora-20250305-090703.jpg'],
  ['every field padded on New Year', [2026, 0, 1, 7, 5, 9], 'lumora-20260101-070509.jpg'],
  ['midnight', [2024, 11, 31, 0, 0, 0], 'lumora-20241231-000000.jpg'],
  ['the last second of a leap day', [2024, 1, 29, 23, 59, 59], 'lumora-20240229-235959.jpg'],
];

for (const [zone, hours] of [
  ['Asia/Seoul', 9],
  ['America/Los_Angeles', 16],
] as const) {
  describe(`suggestedImageName in ${zone}`, () => {
    useTimeZone(zone, hours);
    it.each(nameCases)('%s', (_what, fields, name) => {
      expect(suggestedImageName(new Date(...fields))).toBe(name);
    });

    it('uses local time, not UTC', () => {
      // 23:30 UTC on 31 December is already the next morning in Seoul and still the afternoon in Los Angeles.
      expect(suggestedImageName(new Date(Date.UTC(2024, 11, 31, 23, 30, 0)))).toBe(
        hours === 9 ? 'lumora-20250101-083000.jpg' : 'lumora-20241231-153000.jpg',
      );
    });
  });
}

const bytes = (...values: number[]) => Uint8Array.from(values);
const answering = (status: number, body: Uint8Array<ArrayBuffer> = bytes()) => async () => new Response(status === 204 ? null : body, { status });

describe('fetchImageBytes', () => {
  it('yields the body bytes of a success', async () => {
    await expect(fetchImageBytes('u', answering(200, bytes(0xff, 0xd8, 0, 255)))).resolves.toEqual(bytes(0xff, 0xd8, 0, 255));
  });

  it.each([403, 404, 500])('fails with the status %i', async (status) => {
    const failure = await fetchImageBytes('u', answering(status)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ImageFetchError);
    expect((failure as ImageFetchError).status).toBe(status);
  });
});

describe('saveImageFile', () => {
  const at = new Date(2025, 2, 5, 9, 7, 3);

  it('hands the bytes unchanged and the suggested name to the save dialog', async () => {
    const invoke = vi.fn(async () => true as never);
    const result = await saveImageFile('https://media/x', { fetchBytes: async () => bytes(1, 0, 255, 10), invoke, now: () => at });
    expect(result).toBe('saved');
    expect(invoke).toHaveBeenCalledWith('save_image_dialog', { bytes: [1, 0, 255, 10], suggestedName: 'lumora-20250305-090703.jpg' });
  });

  it.each([false, null, 'yes'])('takes the answer %s as cancelled', async (answer) => {
    const invoke = async () => answer as never;
    await expect(saveImageFile('u', { fetchBytes: async () => bytes(1), invoke, now: () => at })).resolves.toBe('canceled');
  });

  it('fails when the command fails or the fetch fails, and then opens no dialog', async () => {
    await expect(saveImageFile('u', { fetchBytes: async () => bytes(1), invoke: () => Promise.reject('disk full') })).rejects.toBe('disk full');
    const invoke = vi.fn();
    await expect(saveImageFile('u', { fetchBytes: () => Promise.reject(new ImageFetchError(404)), invoke })).rejects.toBeInstanceOf(ImageFetchError);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('copyImagePng', () => {
  /** A decoded picture and a canvas that record what happens to them. */
  function platform(options: { context?: boolean; png?: Blob | null } = {}) {
    const log: string[] = [];
    const bitmap = { width: 640, height: 480, close: () => log.push('closed') } as unknown as DecodedImage;
    const png = options.png === undefined ? new Blob([bytes(0x89, 0x50, 0x4e, 0x47)]) : options.png;
    const createCanvas = (width: number, height: number): PngCanvas => {
      log.push(`canvas ${width}x${height}`);
      return {
        getContext: () => (options.context === false ? null : { drawImage: (_image: unknown, x: number, y: number) => void log.push(`draw at ${x},${y}`) }),
        toBlob: (done, type) => {
          log.push(`encode ${type}`);
          done(png);
        },
      } as PngCanvas;
    };
    const invoke = vi.fn(async () => null as never);
    const decode = vi.fn(async (blob: Blob) => {
      log.push(`decode ${blob.size} bytes`);
      return bitmap;
    });
    return { log, deps: { fetchBytes: async () => bytes(0xff, 0xd8, 0xff), decode, createCanvas, invoke }, invoke };
  }

  it('draws the picture at its natural size, encodes PNG and puts those bytes on the clipboard', async () => {
    const { log, deps, invoke } = platform();
    await copyImagePng('u', deps);
    expect(log).toEqual(['decode 3 bytes', 'canvas 640x480', 'draw at 0,0', 'encode image/png', 'closed']);
    expect(invoke).toHaveBeenCalledWith('copy_image_png', { bytes: [0x89, 0x50, 0x4e, 0x47] });
  });

  it.each([
    ['no 2D drawing context', { context: false }],
    ['the encoder yields nothing', { png: null }],
    ['the encoder yields an empty file', { png: new Blob([]) }],
  ])('fails when %s, and still releases the bitmap', async (_what, options) => {
    const { log, deps, invoke } = platform(options);
    await expect(copyImagePng('u', deps)).rejects.toBeInstanceOf(Error);
    expect(log).toContain('closed');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('fails when the bytes cannot be decoded', async () => {
    const { deps, invoke } = platform();
    await expect(copyImagePng('u', { ...deps, decode: () => Promise.reject(new DOMException('bad image', 'InvalidStateError')) })).rejects.toThrow(
      'bad image',
    );
    expect(invoke).not.toHaveBeenCalled();
  });
});
