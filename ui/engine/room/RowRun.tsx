// Runs of message rows, by `seq` range, each drawn as one unit: a live message re-renders the run
// it lands in (and the first run when the window drops its oldest row), not all 400 rows. The
// rows stay direct children of the list.

import { Component, Fragment } from 'preact';
import type { MentionHandler } from '../MessageContent';
import type { SignedUrlReaders } from '../MessageMedia';
import { MessageRow, sameRowProps } from '../MessageRow';
import type { ReadCountMap } from '../readCounts';
import type { ReadDisplayMode } from '../readMarkText';
import type { ChatMessage } from '../../services/wire';

/** Messages of one run: those whose `seq` divided by this rounds down to the same number. */
export const SEQS_PER_RUN = 32;

export interface RowRunProps extends SignedUrlReaders {
  /** The same list as long as the run holds the same messages. */
  messages: readonly ChatMessage[];
  /** The message before the run (its first row's date separator and grouping read it). */
  previous: ChatMessage | null;
  myId: string;
  readCounts: ReadCountMap;
  readMode: ReadDisplayMode;
  isDmRoom: boolean;
  onMention?: MentionHandler | undefined;
  mediaVersion: number;
  /** The row under "여기까지 읽었어요", once known. */
  anchorSeq: number | null;
  flashSeq: number | null;
  currentHit: number | null;
  hitSet: ReadonlySet<number>;
  onImageClick?: ((url: string) => void) | undefined;
  onVideoClick?: ((path: string) => void) | undefined;
  onContextMenu?: ((message: ChatMessage, point: { x: number; y: number }) => void) | undefined;
  onToggleReaction?: ((message: ChatMessage) => void) | undefined;
  onQuoteClick?: ((seq: number) => void) | undefined;
}

export interface Run {
  key: string;
  messages: readonly ChatMessage[];
  previous: ChatMessage | null;
}

function runOf(seq: number): number {
  return Math.floor(seq / SEQS_PER_RUN);
}

function sameSlice(held: readonly ChatMessage[], messages: readonly ChatMessage[], from: number, to: number): boolean {
  if (held.length !== to - from) return false;
  for (let i = from; i < to; i++) if (held[i - from] !== messages[i]) return false;
  return true;
}

/**
 * Splits an ascending window, its messages from `from` to before `to`, into runs, handing back the
 * held list of a run whose messages are the same objects as before so that it does not re-render.
 */
export function splitRuns(
  messages: readonly ChatMessage[],
  held: ReadonlyMap<string, readonly ChatMessage[]>,
  from = 0,
  to = messages.length,
): Run[] {
  const runs: Run[] = [];
  const used = new Set<string>();
  let start = from;
  for (let i = from + 1; i <= to; i++) {
    if (i < to && runOf(messages[i]!.seq) === runOf(messages[start]!.seq)) continue;
    let key = String(runOf(messages[start]!.seq));
    // A window out of order would repeat a run; its rows still need keys of their own.
    if (used.has(key)) key = `${key}@${start}`;
    used.add(key);
    const old = held.get(key);
    runs.push({
      key,
      messages: old && sameSlice(old, messages, start, i) ? old : messages.slice(start, i),
      previous: start > 0 ? messages[start - 1]! : null,
    });
    start = i;
  }
  return runs;
}

export class RowRun extends Component<RowRunProps> {
  override shouldComponentUpdate(next: RowRunProps): boolean {
    return !sameRowProps(this.props, next);
  }

  override render() {
    const p = this.props;
    return (
      <Fragment>
        {p.messages.map((message, i) => {
          const hit = message.seq === p.currentHit;
          return (
            <MessageRow
              key={message.seq}
              message={message}
              previous={i > 0 ? p.messages[i - 1]! : p.previous}
              own={message.sender_id === p.myId}
              readCount={p.readCounts.get(message.seq)}
              readMode={p.readMode}
              isDmRoom={p.isDmRoom}
              onMention={p.onMention}
              getUrl={p.getUrl}
              getThumbUrl={p.getThumbUrl}
              mediaVersion={p.mediaVersion}
              anchor={message.seq === p.anchorSeq}
              flash={message.seq === p.flashSeq}
              hit={hit}
              dimHit={!hit && p.hitSet.has(message.seq)}
              onImageClick={p.onImageClick}
              onVideoClick={p.onVideoClick}
              onContextMenu={p.onContextMenu}
              onToggleReaction={p.onToggleReaction}
              onQuoteClick={p.onQuoteClick}
            />
          );
        })}
      </Fragment>
    );
  }
}
