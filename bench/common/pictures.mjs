// Pictures for the benchmarks' rooms: photos with detail everywhere (made with ImageMagick), each
// sent as an upload of its own, so every one has its own address and its own decoded pixels.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SERVICE_ORIGIN } from '../../tests/e2e/chat_support.mjs';

/** `count` JPEG photos of width × height, as bytes; `seed` makes them differ from other benchmarks'. */
export function makePictures(count, { width, height, seed }) {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-pictures-'));
  try {
    return Array.from({ length: count }, (_, i) => {
      const file = join(dir, `photo-${i}.jpg`);
      execFileSync('convert', ['-size', `${width}x${height}`, '-seed', String(seed + i), 'plasma:fractal', '-quality', '85', file]);
      return readFileSync(file);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * An upload step over the photos in turn: (writer) → the media entry of a message. Upload addresses
 * belong to the member who asked for them; each asks for five at a time, within the service's rate
 * limit.
 */
export function pictureUploader(photos, { width, height }) {
  const pools = new Map();
  let uploaded = 0;
  return async (writer) => {
    const slots = pools.get(writer) ?? [];
    pools.set(writer, slots);
    if (slots.length === 0) {
      const { uploads } = await writer.call('POST', '/chat/media/upload-url', { body: { count: 5, mime: 'image/jpeg' } });
      slots.push(...uploads);
    }
    const { signedUrl, path } = slots.shift();
    const url = signedUrl.startsWith('http') ? signedUrl : SERVICE_ORIGIN + signedUrl;
    const res = await fetch(url, { method: 'PUT', headers: { 'content-type': 'image/jpeg' }, body: photos[uploaded++ % photos.length] });
    if (!res.ok) throw new Error(`upload: ${res.status} ${await res.text()}`);
    return { path, width, height, blur: '' };
  };
}
