// The composer's seam for image attachments. The attachment list, its previews, its controls and
// its uploads live behind `UseAttachments`; the composer only counts them, renders what the hook
// hands back, and asks for the media entries when a message goes out.

import type { ComponentChildren } from 'preact';
import type { QueuedPicture } from '../../services/cache/cacheRecords';
import type { MediaRef } from '../../services/wire';

/** The attachments as they wait in the outbox while the service cannot be reached. */
export interface QueuedAttachments {
  pictures: QueuedPicture[];
  /** Ids of those attachments: they leave the composer once the message is queued. */
  sent: readonly string[];
}

/** What a successful upload step hands to the send call. */
export interface UploadedAttachments {
  /** Media entries of every attachment present when the upload started, in attachment order. */
  media: MediaRef[];
  /** Ids of those attachments: exactly these are dropped once the message is accepted. */
  sent: readonly string[];
}

/** What the composer gives the attachment hook. */
export interface AttachmentHost {
  /** The session token (no uploads without one). */
  token: string | null;
  /** A send is running: the attach button and the removal of the attachments it carries are disabled. */
  sending: boolean;
  /**
   * A refused file at intake (wrong type, too large, too many): the composer shows the text as its
   * failure hint with no retry offer; the next edit clears it.
   */
  reportIntakeFailure(hint: string): void;
}

export interface ComposerAttachments {
  /** Attachments now in the list (a message with one may go out without text). */
  count: number;
  /**
   * Uploads the attachments that have no upload record yet (those of an earlier complete batch are
   * reused) and gives the media entries of all of them. Rejects with the failure (an `ApiError`
   * from the slot request, or an error with a Korean message); a failed batch records nothing.
   */
  upload(token: string): Promise<UploadedAttachments>;
  /** The prepared pictures of every attachment, to be kept with a message that waits. */
  queued?(): Promise<QueuedAttachments>;
  /** Drops the attachments a sent message carried, with their previews and upload records. */
  removeSent(sent: readonly string[]): void;
  /** Previews above the failure hint. */
  previews?: ComponentChildren;
  /** The hidden file input and the attach button, at the start of the text row. */
  controls?: ComponentChildren;
  /** Paste into the text field: files go to intake and the paste is suppressed. */
  onPaste?(event: ClipboardEvent): void;
  /** Drag and drop anywhere on the composer. */
  onDragOver?(event: DragEvent): void;
  onDrop?(event: DragEvent): void;
}

/** A Preact hook; the composer calls the one it was first given for its whole life. */
export type UseAttachments = (host: AttachmentHost) => ComposerAttachments;

const NONE: ComposerAttachments = {
  count: 0,
  upload: () => Promise.resolve({ media: [], sent: [] }),
  removeSent: () => undefined,
};

/** The composer without attachments. */
export const noAttachments: UseAttachments = () => NONE;
