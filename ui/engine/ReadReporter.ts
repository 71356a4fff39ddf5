// Tells the service how far the member has read in the open room, so that unread counts fall.

import { isNumericSeq } from './firstUnreadSeq';
import type { ChatMessage } from '../services/wire';

export const READ_REPORT_MS = 12_000;

export interface ReadReportInput {
  /** The window is focused and the page is not hidden. */
  looking: boolean;
  firstLoadSettled: boolean;
  messages: readonly ChatMessage[];
}

export interface ReadReporterDeps {
  setLastRead: (seq: number) => Promise<unknown>;
  onReadReported: () => void;
  onFailure: (error: unknown) => void;
}

export class ReadReporter {
  /** Highest `seq` already sent by this room screen. */
  lastReported = 0;

  constructor(private readonly deps: ReadReporterDeps) {}

  async reportRead(input: ReadReportInput): Promise<void> {
    if (!input.looking || !input.firstLoadSettled || input.messages.length === 0) return;
    let newest: number | null = null;
    for (const message of input.messages) {
      if (isNumericSeq(message.seq) && (newest === null || message.seq > newest)) newest = message.seq;
    }
    if (newest === null || newest <= this.lastReported) return;
    // Recorded before sending: a failed report is not repeated for the same message.
    this.lastReported = newest;
    try {
      await this.deps.setLastRead(newest);
    } catch (error) {
      this.deps.onFailure(error);
      return;
    }
    this.deps.onReadReported();
  }
}
