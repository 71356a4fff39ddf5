// Sending prepared images to the storage slots the chat API hands out.

import { apiFetch } from '../../services/apiFetch';
import { chatApiClient } from '../../services/ChatApiClient';
import type { MediaRef, UploadUrls } from '../../services/wire';
import { MAX_ATTACHMENTS } from './intake';
import { AttachmentError, OUTPUT_TYPE, type PreparedImage } from './prepareImage';

export const TOO_MANY_TO_SEND_TEXT = '사진은 최대 5장까지 보낼 수 있어요';
export const SLOT_MISMATCH_TEXT = '업로드 슬롯 발급 수가 이미지 수와 일치하지 않습니다.';
export const UPLOAD_CANCELLED_TEXT = '사진 보내기를 취소했어요';

export function uploadFailedText(status: number): string {
  return `사진 업로드 실패(${status})`;
}

export type UploadImage = Pick<PreparedImage, 'bytes' | 'width' | 'height'>;

/** How the caller follows a batch: a cancel signal, and word of each image that has arrived. */
export interface UploadProgress {
  signal?: AbortSignal;
  onImageDone?(index: number): void;
}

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

function cancelled(): AttachmentError {
  return new AttachmentError(UPLOAD_CANCELLED_TEXT);
}

async function put(transport: UploadTransport, url: string, bytes: Blob, signal: AbortSignal | undefined): Promise<void> {
  let answer: Response;
  try {
    // The signed URL carries the authorisation: only the content type goes with it.
    const init: RequestInit = { method: 'PUT', headers: { 'Content-Type': OUTPUT_TYPE }, body: bytes };
    if (signal) init.signal = signal;
    answer = await transport.fetch(url, init);
  } catch {
    throw signal?.aborted ? cancelled() : unanswered();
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
  progress: UploadProgress = {},
): Promise<MediaRef[]> {
  const { signal } = progress;
  if (images.length === 0) return [];
  if (images.length > MAX_ATTACHMENTS) throw new AttachmentError(TOO_MANY_TO_SEND_TEXT);
  if (signal?.aborted) throw cancelled();
  const answer = await transport.getUploadUrls(token, images.length, OUTPUT_TYPE);
  if (signal?.aborted) throw cancelled();
  const slots = Array.isArray(answer?.uploads) ? answer.uploads : [];
  if (slots.length !== images.length) throw new AttachmentError(SLOT_MISMATCH_TEXT);

  const results = await Promise.allSettled(
    images.map(async (image, i) => {
      await put(transport, slots[i]!.signedUrl, image.bytes, signal);
      progress.onImageDone?.(i);
    }),
  );
  // Every upload has ended; a cancel is told as such, else the first failure in image order.
  if (signal?.aborted) throw cancelled();
  const failed = results.find((result): result is PromiseRejectedResult => result.status === 'rejected');
  if (failed) throw failed.reason;
  return images.map((image, i) => ({ path: slots[i]!.path, width: image.width, height: image.height, blur: '' }));
}
