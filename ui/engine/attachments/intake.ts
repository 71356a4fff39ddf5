// Taking files in from the picker, a paste or a drop: which are refused, which are prepared, and
// which fit in the message.

import { UNREADABLE_TEXT, type PreparedImage } from './prepareImage';

export const ACCEPTED_TYPES: readonly string[] = ['image/jpeg', 'image/png', 'image/webp'];
/** The file input's filter: the same three types. */
export const ACCEPT_ATTRIBUTE = ACCEPTED_TYPES.join(',');
/** Images one message may carry. */
export const MAX_ATTACHMENTS = 5;

export const WRONG_TYPE_TEXT = 'jpg·png·webp 이미지만 첨부할 수 있어요';
export const TOO_MANY_TEXT = '사진은 최대 5장까지 첨부할 수 있어요';

export interface IntakeOptions {
  prepare(file: Blob): Promise<PreparedImage>;
  /** Places left in the list, asked once every file is prepared. */
  roomLeft(): number;
  /** A refusal for the member; when several come, the last one is what stays shown. */
  refuse(text: string): void;
}

function messageOf(error: unknown): string {
  const message = typeof error === 'object' && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message !== '' ? message : UNREADABLE_TEXT;
}

/**
 * Prepares the accepted files concurrently and gives the images to append, in file order. Type
 * refusals are told at once, before any decoding; preparation failures follow in file order, and
 * the count limit comes last.
 */
export async function intakeImages(files: readonly Blob[], options: IntakeOptions): Promise<PreparedImage[]> {
  if (files.length === 0) return [];
  const accepted = files.filter((file) => ACCEPTED_TYPES.includes(file.type));
  if (accepted.length < files.length) options.refuse(WRONG_TYPE_TEXT);
  if (accepted.length === 0) return [];

  const results = await Promise.allSettled(accepted.map((file) => options.prepare(file)));
  const candidates: PreparedImage[] = [];
  for (const result of results) {
    if (result.status === 'fulfilled') candidates.push(result.value);
    else options.refuse(messageOf(result.reason));
  }
  const room = Math.max(0, options.roomLeft());
  if (candidates.length > room) {
    options.refuse(TOO_MANY_TEXT);
    return candidates.slice(0, room);
  }
  return candidates;
}

/** Files a paste or a drop carries (some engines list them only as items). */
export function filesOf(data: DataTransfer | null | undefined): File[] {
  if (!data) return [];
  const files = Array.from(data.files ?? []);
  if (files.length > 0) return files;
  const fromItems: File[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const file = item.getAsFile();
    if (file) fromItems.push(file);
  }
  return fromItems;
}
