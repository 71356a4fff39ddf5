// Turns a picked, pasted or dropped image into the JPEG that is uploaded: scaled down along a fixed
// ladder of sizes and qualities until it is small enough.

import { fitWithin } from './fitWithin';

/** Largest file taken in (10 MiB; exactly this size is still taken). */
export const MAX_INPUT_BYTES = 10 * 1024 * 1024;
/** An encoding at most this large is taken at once (4.5 MiB). */
export const TARGET_OUTPUT_BYTES = 4_718_592;
export const OUTPUT_TYPE = 'image/jpeg';

export interface LadderStep {
  /** Longest side at most, in pixels. */
  longest: number;
  /** JPEG quality, 0 to 1. */
  quality: number;
}

/** Tried in order; the last one is taken whatever its size. */
export const ENCODING_LADDER: readonly LadderStep[] = [
  { longest: 2400, quality: 0.9 },
  { longest: 1920, quality: 0.85 },
  { longest: 1280, quality: 0.8 },
  { longest: 1280, quality: 0.75 },
  { longest: 1280, quality: 0.7 },
];

export const TOO_LARGE_TEXT = '10MB 이하 사진만 보낼 수 있어요';
export const UNREADABLE_TEXT = '이미지를 읽지 못했어요';
export const NO_SURFACE_TEXT = '이미지 처리를 지원하지 않는 환경이에요';
export const ENCODE_FAILED_TEXT = '이미지 인코딩에 실패했어요';

/** A refusal whose message is meant for the member. */
export class AttachmentError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AttachmentError';
  }
}

/** A decoded image, held until released. */
export interface DecodedImage {
  readonly width: number;
  readonly height: number;
  /**
   * Draws the whole image scaled into a fresh surface of exactly this size (nothing painted first)
   * and encodes it as JPEG. Fails with an `AttachmentError` when there is no surface or the
   * encoding fails.
   */
  encodeJpeg(width: number, height: number, quality: number): Promise<Blob>;
  release(): void;
}

export type ImageDecoder = (file: Blob) => Promise<DecodedImage>;

export interface PreparedImage {
  /** The JPEG. */
  bytes: Blob;
  width: number;
  height: number;
  /** Ladder step that produced it, counting from 1. */
  step: number;
}

export interface EncodedStep {
  bytes: Blob;
  width: number;
  height: number;
}

/** One rung of the ladder on an image already decoded. */
export async function encodeStep(image: DecodedImage, step: LadderStep): Promise<EncodedStep> {
  const size = fitWithin(image.width, image.height, step.longest);
  let bytes: Blob;
  try {
    bytes = await image.encodeJpeg(size.width, size.height, step.quality);
  } catch (error) {
    throw error instanceof AttachmentError ? error : new AttachmentError(ENCODE_FAILED_TEXT);
  }
  return { bytes, width: size.width, height: size.height };
}

export async function prepareImage(file: Blob, decode: ImageDecoder = decodeForCanvas): Promise<PreparedImage> {
  if (file.size > MAX_INPUT_BYTES) throw new AttachmentError(TOO_LARGE_TEXT);
  let image: DecodedImage;
  try {
    image = await decode(file);
  } catch {
    throw new AttachmentError(UNREADABLE_TEXT);
  }
  try {
    const last = ENCODING_LADDER.length - 1;
    for (let index = 0; ; index++) {
      const result = await encodeStep(image, ENCODING_LADDER[index]!);
      if (result.bytes.size <= TARGET_OUTPUT_BYTES || index === last) return { ...result, step: index + 1 };
    }
  } finally {
    image.release();
  }
}

// ---- the web view's own decoder and canvas ----

type Surface = HTMLCanvasElement | OffscreenCanvas;

function newSurface(width: number, height: number): Surface | null {
  if (typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  }
  return typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(width, height) : null;
}

function surfaceBlob(surface: Surface, quality: number): Promise<Blob | null> {
  if ('convertToBlob' in surface) return surface.convertToBlob({ type: OUTPUT_TYPE, quality }).catch(() => null);
  return new Promise((resolve) => {
    try {
      surface.toBlob(resolve, OUTPUT_TYPE, quality);
    } catch {
      resolve(null);
    }
  });
}

async function encodeOnCanvas(source: CanvasImageSource, width: number, height: number, quality: number): Promise<Blob> {
  const surface = newSurface(width, height);
  const context = surface?.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null | undefined;
  if (!surface || !context) throw new AttachmentError(NO_SURFACE_TEXT);
  try {
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'high';
    context.drawImage(source, 0, 0, width, height);
    const blob = await surfaceBlob(surface, quality);
    // An engine without a JPEG encoder hands back PNG instead; the service stores JPEG only.
    if (!blob || blob.size === 0 || (blob.type !== '' && blob.type !== OUTPUT_TYPE)) {
      throw new AttachmentError(ENCODE_FAILED_TEXT);
    }
    return blob;
  } finally {
    // Large surfaces stay in memory until collected unless shrunk.
    surface.width = 0;
    surface.height = 0;
  }
}

async function decodeWithElement(file: Blob): Promise<{ source: HTMLImageElement; release(): void }> {
  const url = URL.createObjectURL(file);
  const element = new Image();
  try {
    element.src = url;
    await element.decode();
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
  return { source: element, release: () => URL.revokeObjectURL(url) };
}

/** Decodes with the web view's image decoder and encodes through a 2D canvas. */
export async function decodeForCanvas(file: Blob): Promise<DecodedImage> {
  let decoded: { source: CanvasImageSource; release(): void };
  let width: number;
  let height: number;
  if (typeof createImageBitmap === 'function') {
    const bitmap = await createImageBitmap(file);
    decoded = { source: bitmap, release: () => bitmap.close() };
    ({ width, height } = bitmap);
  } else {
    const element = await decodeWithElement(file);
    decoded = element;
    width = element.source.naturalWidth;
    height = element.source.naturalHeight;
  }
  if (!(width > 0 && height > 0)) {
    decoded.release();
    throw new Error('empty image');
  }
  return {
    width,
    height,
    encodeJpeg: (w, h, quality) => encodeOnCanvas(decoded.source, w, h, quality),
    release: () => decoded.release(),
  };
}
