// Saving a picture to a file and copying it to the clipboard, through the shell's own commands.
// The bytes come through the UI's HTTP path (the shell's proxy), not the web view's cache.

import { toByteArray } from '../../bridge/bytes';
import { invoke } from '../../bridge/core';
import { apiFetch } from '../../services/apiFetch';

export type SaveResult = 'saved' | 'canceled';

/** A picture could not be fetched: the answer's status was not a success. */
export class ImageFetchError extends Error {
  readonly status: number;
  constructor(status: number) {
    super(`image fetch failed (${status})`);
    this.name = 'ImageFetchError';
    this.status = status;
  }
}

type Fetcher = (url: string) => Promise<Response>;
type Bytes = Uint8Array<ArrayBuffer>;

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** "lumora-YYYYMMDD-HHMMSS.jpg" in local time; always ".jpg", whatever the picture really is. */
export function suggestedImageName(at: Date): string {
  const date = `${pad(at.getFullYear(), 4)}${pad(at.getMonth() + 1)}${pad(at.getDate())}`;
  const time = `${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  return `lumora-${date}-${time}.jpg`;
}

export async function fetchImageBytes(url: string, fetcher: Fetcher = (u) => apiFetch(u)): Promise<Bytes> {
  const answer = await fetcher(url);
  if (answer.status < 200 || answer.status > 299) throw new ImageFetchError(answer.status);
  return new Uint8Array(await answer.arrayBuffer());
}

export interface SaveDeps {
  fetchBytes: (url: string) => Promise<Bytes>;
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
  now: () => Date;
}

const saveDefaults: SaveDeps = { fetchBytes: (url) => fetchImageBytes(url), invoke, now: () => new Date() };

/** Asks where to save the picture's bytes, unchanged. A failing command fails the save. */
export async function saveImageFile(url: string, deps: Partial<SaveDeps> = {}): Promise<SaveResult> {
  const { fetchBytes, invoke: call, now } = { ...saveDefaults, ...deps };
  const bytes = await fetchBytes(url);
  const answer = await call<unknown>('save_image_dialog', { bytes: toByteArray(bytes), suggestedName: suggestedImageName(now()) });
  return answer === true ? 'saved' : 'canceled';
}

/** What copying needs of the platform: decoding, an off-screen canvas and PNG encoding. */
export type DecodedImage = CanvasImageSource & { readonly width: number; readonly height: number; close(): void };

export interface PngCanvas {
  getContext(kind: '2d'): Pick<CanvasRenderingContext2D, 'drawImage'> | null;
  toBlob(done: (blob: Blob | null) => void, type: string): void;
}

export interface CopyDeps {
  fetchBytes: (url: string) => Promise<Bytes>;
  decode: (blob: Blob) => Promise<DecodedImage>;
  createCanvas: (width: number, height: number) => PngCanvas;
  invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;
}

const copyDefaults: CopyDeps = {
  fetchBytes: (url) => fetchImageBytes(url),
  decode: (blob) => createImageBitmap(blob),
  createCanvas: (width, height) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    return canvas;
  },
  invoke,
};

/** Puts the picture on the clipboard as PNG, drawn at its natural size. */
export async function copyImagePng(url: string, deps: Partial<CopyDeps> = {}): Promise<void> {
  const { fetchBytes, decode, createCanvas, invoke: call } = { ...copyDefaults, ...deps };
  const bytes = await fetchBytes(url);
  const bitmap = await decode(new Blob([bytes]));
  let png: Blob | null;
  try {
    const canvas = createCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2D drawing context');
    context.drawImage(bitmap, 0, 0);
    png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  } finally {
    bitmap.close();
  }
  if (!png || png.size === 0) throw new Error('PNG encoding yielded nothing');
  await call<null>('copy_image_png', { bytes: toByteArray(await png.arrayBuffer()) });
}
