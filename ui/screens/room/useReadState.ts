// The read state of one room screen: the read report and the read counts. Both act only while
// the member is looking (the window has focus and the page is not hidden).

import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { READ_REPORT_MS, ReadReporter } from '../../engine/ReadReporter';
import { READ_COUNT_REFRESH_MS, ReadCountFetcher, type ReadCountMap, type SeqRange } from '../../engine/readCounts';
import type { ReadDisplayMode } from '../../engine/readMarkText';
import { roomIdParam, roomKindOf } from '../../engine/roomKey';
import type { ChatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, RoomKey } from '../../services/wire';
import type { WindowAttention } from './useWindowAttention';

export type ReadStateApi = Pick<ChatApiClient, 'setChatLastRead' | 'getChatReadCounts'>;

export interface ReadStateOptions {
  api: ReadStateApi;
  token: string;
  roomId: RoomKey;
  myId: string;
  messages: readonly ChatMessage[];
  firstLoadSettled: boolean;
  attention: WindowAttention;
  onReadReported: () => void;
  onFailure: (error: unknown) => void;
}

export interface ReadState {
  readCounts: ReadCountMap;
  readMode: ReadDisplayMode;
  /** The list's lowest and highest visible `seq`. */
  onViewportChange: (low: number, high: number) => void;
}

const EMPTY_COUNTS: ReadCountMap = new Map();

export function useReadState(options: ReadStateOptions): ReadState {
  const { roomId, myId, messages, firstLoadSettled, attention } = options;
  const isDm = roomKindOf(roomId) === 'dm';
  const [readCounts, setReadCounts] = useState<ReadCountMap>(EMPTY_COUNTS);

  // Timers and late answers read the newest values through this record.
  const latest = useRef(options);
  latest.current = options;
  const looking = attention.focused && attention.visible;
  const lookingRef = useRef(looking);
  lookingRef.current = looking;
  const visibleRange = useRef<SeqRange | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const context = useMemo(() => ({ isDm, myId }), [isDm, myId]);

  const reporter = useMemo(
    () =>
      new ReadReporter({
        setLastRead: (seq) => latest.current.api.setChatLastRead(latest.current.token, seq, roomIdParam(roomId)),
        onReadReported: () => {
          if (alive.current) latest.current.onReadReported();
        },
        onFailure: (error) => {
          if (alive.current) latest.current.onFailure(error);
        },
      }),
    // One of each for the life of the screen: the room never changes under them.
    [],
  );

  const fetcher = useMemo(
    () =>
      new ReadCountFetcher({
        getCounts: (seqs) => latest.current.api.getChatReadCounts(latest.current.token, seqs, roomIdParam(roomId)),
        updateCounts: (update) => setReadCounts(update),
        onFailure: (error) => latest.current.onFailure(error),
        isAlive: () => alive.current,
      }),
    [],
  );

  const report = useCallback(() => {
    void reporter.reportRead({
      looking: lookingRef.current,
      firstLoadSettled: latest.current.firstLoadSettled,
      messages: latest.current.messages,
    });
  }, [reporter]);

  // Read report: when the window first holds messages, when the first load settles, then on the
  // period and whenever the member looks again.
  const holdsMessages = messages.length > 0;
  useEffect(() => {
    if (holdsMessages) report();
  }, [holdsMessages, report]);

  useEffect(() => {
    if (!firstLoadSettled) return;
    report();
    const timer = setInterval(report, READ_REPORT_MS);
    return () => clearInterval(timer);
  }, [firstLoadSettled, report]);

  // Read counts: the window changed.
  useEffect(() => {
    if (!lookingRef.current) return;
    void fetcher.fetchNewReadCounts(messages, context, visibleRange.current);
  }, [messages, context, fetcher]);

  // Read counts: the periodic full refresh.
  useEffect(() => {
    const timer = setInterval(() => {
      if (!lookingRef.current) return;
      void fetcher.refreshAll(latest.current.messages, context, visibleRange.current);
    }, READ_COUNT_REFRESH_MS);
    return () => clearInterval(timer);
  }, [fetcher, context]);

  // Focus gained or page shown again.
  const previous = useRef(attention);
  useEffect(() => {
    const before = previous.current;
    previous.current = attention;
    const regained = (attention.focused && !before.focused) || (attention.visible && !before.visible);
    if (!regained) return;
    report();
    if (lookingRef.current) void fetcher.refreshOnFocus(latest.current.messages, context, visibleRange.current);
  }, [attention.focused, attention.visible, report, fetcher, context]);

  const onViewportChange = useCallback(
    (low: number, high: number) => {
      visibleRange.current = { low: Math.min(low, high), high: Math.max(low, high) };
      if (!lookingRef.current) return;
      void fetcher.fetchNewReadCounts(latest.current.messages, context, visibleRange.current);
    },
    [fetcher, context],
  );

  return { readCounts, readMode: isDm ? 'dm' : 'count', onViewportChange };
}
