// Sending prepared images to the storage slots the chat API hands out.

import { apiFetch } from '../../services/apiFetch';
import { chatApiClient } from '../../services/ChatApiClient';
import type { MediaRef, UploadUrls } from '../../services/wire';
import { MAX_ATTACHMENTS } from './intake';
import { AttachmentError, OUTPUT_TYPE, type PreparedImage } from './prepareImage';

export const TOO_MANY_TO_SEND_TEXT = '사진은 최대 5장까지 보낼 수 있어요';
export const SLOT_MISMATCH_TEXT = '업로드 슬롯 발급 수가 이미지 수와 일치하지 않습니다.';

export function uploadFailedText(status: number): string {
  return `사진 업로드 실패(${status})`;
}

export type UploadImage = Pick<PreparedImage, 'bytes' | 'width' | 'height'>;

export interface UploadTransport {
  /** The slot request (the shared API client unless a test hands in another). */
  getUploadUrls(token: string, count: number, mime: string): Promise<UploadUrls>;
  /** The HTTP path of the API calls: the shell's proxy inside the shell. */
  fetch(url: string, init: RequestInit): Promise<Response>;
}

export const defaultUploadTransport: UploadTransport = {
  getUploadUrls: (token, count, mime) => chatApiClient.getChatUploadUrls(token, count, mime),
  fetch: (url, init) => apiFetch(url, init),
};

/** A failure carrying no text of its own: the composer shows its general upload text. */
function unanswered(): Error {
  return new Error('');
}

async function put(transport: UploadTransport, url: string, bytes: Blob): Promise<void> {
  let answer: Response;
  try {
    // The signed URL carries the authorisation: only the content type goes with it.
    answer = await transport.fetch(url, { method: 'PUT', headers: { 'Content-Type': OUTPUT_TYPE }, body: bytes });
  } catch {
    throw unanswered();
  }
  // Nothing of the answer is needed; its body is let go at once.
  void answer.body?.cancel().catch(() => undefined);
  if (answer.status < 200 || answer.status > 299) throw new AttachmentError(uploadFailedText(answer.status));
}

/**
 * Uploads all images at once, image i to slot i, and gives their media entries in the same
 * order. Any failed upload fails the whole batch; the slot request fails with its `ApiError`.
 */
export async function uploadImages(
  token: string,
  images: readonly UploadImage[],
  transport: UploadTransport = defaultUploadTransport,
): Promise<MediaRef[]> {
  if (images.length === 0) return [];
  if (images.length > MAX_ATTACHMENTS) throw new AttachmentError(TOO_MANY_TO_SEND_TEXT);
  const answer = await transport.getUploadUrls(token, images.length, OUTPUT_TYPE);
  const slots = Array.isArray(answer?.uploads) ? answer.uploads : [];
  if (slots.length !== images.length) throw new AttachmentError(SLOT_MISMATCH_TEXT);

  const results = await Promise.allSettled(images.map((image, i) => put(transport, slots[i]!.signedUrl, image.bytes)));
  // Every upload has ended; the first failure in image order is the one told.
  const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
  if (failed) throw failed.reason;
  return images.map((image, i) => ({ path: slots[i]!.path, width: image.width, height: image.height, blur: '' }));
}
