// How many members have read each message: which `seq`s to ask, and merging the answers so that
// a count never goes down.

import { isNumericSeq } from './firstUnreadSeq';
import { isSystemMessage } from './systemMessage';
import type { ChatMessage, ReadCounts } from '../services/wire';

export const READ_COUNT_BATCH = 50;
export const READ_COUNT_CONTEXT = 15;
export const READ_COUNT_PLAN_MAX = 100;
export const READ_COUNT_REFRESH_MS = 20_000;
/** A periodic refresh still running after this long no longer holds back the next one. */
export const READ_COUNT_REFRESH_BLOCK_MS = 60_000;
export const READ_COUNT_FOCUS_THROTTLE_MS = 1000;

export type ReadCountMap = ReadonlyMap<number, number>;

export interface ReadCountContext {
  isDm: boolean;
  myId: string;
}

export interface SeqRange {
  low: number;
  high: number;
}

/** In DMs only the member's own messages carry a mark; elsewhere all but system messages. */
export function isReadCountable(message: ChatMessage, context: ReadCountContext): boolean {
  if (!isNumericSeq(message.seq)) return false;
  return context.isDm ? message.sender_id === context.myId : !isSystemMessage(message);
}

function countableSeqs(window: readonly ChatMessage[], context: ReadCountContext): number[] {
  const seqs = new Set<number>();
  for (const message of window) if (isReadCountable(message, context)) seqs.add(message.seq);
  return [...seqs].sort((a, b) => b - a);
}

export function chunk<T>(items: readonly T[], size: number): T[][] {
  const chunks: T[][] = [];
  for (let i = 0; i < items.length; i += size) chunks.push(items.slice(i, i + size));
  return chunks;
}

/** The `seq`s to ask, newest first, in batches: the visible ones with some context, else the newest. */
export function planReadCounts(
  window: readonly ChatMessage[],
  context: ReadCountContext,
  visible: SeqRange | null,
): number[][] {
  const seqs = countableSeqs(window, context);
  let planned = seqs.slice(0, READ_COUNT_BATCH);
  if (visible) {
    const inRange = (seq: number) => seq >= visible.low && seq <= visible.high;
    const first = seqs.findIndex(inRange);
    if (first >= 0) {
      let last = first;
      while (last + 1 < seqs.length && inRange(seqs[last + 1]!)) last++;
      const from = Math.max(0, first - READ_COUNT_CONTEXT);
      const to = Math.min(seqs.length, last + READ_COUNT_CONTEXT + 1);
      planned = seqs.slice(from, to).slice(0, READ_COUNT_PLAN_MAX);
    }
  }
  return chunk(planned, READ_COUNT_BATCH);
}

/** Keeps the larger count per `seq`; the same map back when nothing changed. */
export function mergeReadCounts(current: ReadCountMap, counts: ReadCounts['counts'] | null | undefined): ReadCountMap {
  let next: Map<number, number> | null = null;
  for (const [key, value] of Object.entries(counts ?? {})) {
    const seq = Number(key);
    if (!Number.isFinite(seq) || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const old = (next ?? current).get(seq);
    if (old !== undefined && old >= value) continue;
    next ??= new Map(current);
    next.set(seq, value);
  }
  return next ?? current;
}

export interface ReadCountDeps {
  /** One read-count request for the open room. */
  getCounts: (seqs: number[]) => Promise<ReadCounts>;
  /** Applies a merge to the room screen's counts (a state updater). */
  updateCounts: (update: (current: ReadCountMap) => ReadCountMap) => void;
  onFailure: (error: unknown) => void;
  /** False once the room screen has gone. */
  isAlive: () => boolean;
  now?: () => number;
}

/**
 * The read-count requests of one room screen. The requested set is its only memory of what was
 * asked; it starts empty with every room screen.
 */
export class ReadCountFetcher {
  readonly requested = new Set<number>();
  private fullRefresh: { startedAt: number } | null = null;
  private lastFocusRefresh = Number.NEGATIVE_INFINITY;
  private readonly now: () => number;

  constructor(private readonly deps: ReadCountDeps) {
    this.now = deps.now ?? Date.now;
  }

  async fetchReadCounts(batches: readonly number[][]): Promise<void> {
    for (const batch of batches) for (const seq of batch) this.requested.add(seq);
    for (const batch of batches) {
      if (!this.deps.isAlive()) return;
      try {
        const answer = await this.deps.getCounts(batch);
        if (!this.deps.isAlive()) return;
        this.deps.updateCounts((current) => mergeReadCounts(current, answer?.counts));
      } catch (error) {
        // Asked again on a later pass.
        for (const seq of batch) this.requested.delete(seq);
        if (this.deps.isAlive()) this.deps.onFailure(error);
      }
    }
  }

  /** Asks only what was not asked yet. */
  async fetchNewReadCounts(
    window: readonly ChatMessage[],
    context: ReadCountContext,
    visible: SeqRange | null,
  ): Promise<void> {
    if (countableSeqs(window, context).every((seq) => this.requested.has(seq))) return;
    const fresh = planReadCounts(window, context, visible)
      .flat()
      .filter((seq) => !this.requested.has(seq));
    if (fresh.length === 0) return;
    await this.fetchReadCounts(chunk(fresh, READ_COUNT_BATCH));
  }

  /** The periodic refresh: the whole plan again, unless the previous one is still running (for up to a minute). */
  async refreshAll(window: readonly ChatMessage[], context: ReadCountContext, visible: SeqRange | null): Promise<void> {
    const now = this.now();
    if (this.fullRefresh && now - this.fullRefresh.startedAt < READ_COUNT_REFRESH_BLOCK_MS) return;
    const run = { startedAt: now };
    this.fullRefresh = run;
    try {
      await this.fetchReadCounts(planReadCounts(window, context, visible));
    } finally {
      if (this.fullRefresh === run) this.fullRefresh = null;
    }
  }

  /** On focus or when the page shows again: forget what was asked and ask what is in view. */
  async refreshOnFocus(
    window: readonly ChatMessage[],
    context: ReadCountContext,
    visible: SeqRange | null,
  ): Promise<void> {
    const now = this.now();
    if (now - this.lastFocusRefresh < READ_COUNT_FOCUS_THROTTLE_MS) return;
    this.lastFocusRefresh = now;
    this.requested.clear();
    await this.fetchNewReadCounts(window, context, visible);
  }
}
