// RoomScreen's live connection: one watcher per mounted room screen. The screen's message window
// decides where catching up starts (its live watermark) and whether live messages apply at all
// (not while it shows an older stretch of the room).

import { useEffect, useRef, useState } from 'preact/hooks';
import type { ChatMessage, RoomKey } from '../../services/wire';
import { realtimeTopic } from '../roomKey';
import { fetchConnectionParams } from './connectionParams';
import { drainAfter } from './drainAfter';
import {
  OpenRoomWatcher,
  type ConnectionStatus,
  type DrainReason,
  type ModeratedEvent,
} from './OpenRoomWatcher';
import type { RealtimeLoader } from './realtimeConnection';

export interface OpenRoomWatcherHost {
  token: string;
  roomId: RoomKey;
  /** Highest `seq` of the live window; catching up asks for what follows it. */
  liveWatermark: () => number;
  /** Browsing around an older message, or no page shown yet: live messages neither load nor apply. */
  isAnchored: () => boolean;
  /** A signal or poll found the screen unable to take live messages (see `isAnchored`). */
  onDrainSkipped?: () => void;
  /** Merge, raise the watermark, notify, refresh the badge. Never called while anchored. */
  onMessages: (messages: ChatMessage[], reason: DrainReason) => void;
  /** `count` is already floored at 0. */
  onReaction: (messageId: string, count: number) => void;
  onModerated: (event: ModeratedEvent) => void;
  /** The service refused `token`. */
  onSessionExpired: (token: string) => void;
  backstopMs?: number;
  /** Grows when the session's connection comes back: the watcher joins again and catches up. */
  epoch?: number;
  loadClient?: RealtimeLoader;
}

/** Starts with the room screen and stops with it; yields the status for the header. */
export function useOpenRoomWatcher(host: OpenRoomWatcherHost): ConnectionStatus {
  const [status, setStatus] = useState<ConnectionStatus>('connecting');
  const latest = useRef(host);
  latest.current = host;
  const { token, roomId, epoch } = host;
  const watcherRef = useRef<OpenRoomWatcher | null>(null);
  // A join (or signal) that came before the first page could not catch up; the page then read
  // may predate a message whose broadcast went out before the join, so its arrival drains once.
  const skippedBeforeLive = useRef(false);
  const wasLive = useRef(false);
  const live = !host.isAnchored();

  useEffect(() => {
    let mounted = true;
    skippedBeforeLive.current = false;
    wasLive.current = false;
    const watcher = new OpenRoomWatcher({
      fetchToken: () => fetchConnectionParams(token, realtimeTopic(roomId)),
      drainAfter: async (_ownCounter) => {
        const now = latest.current;
        if (now.isAnchored()) {
          if (!wasLive.current) skippedBeforeLive.current = true;
          now.onDrainSkipped?.();
          return [];
        }
        return drainAfter(token, roomId, now.liveWatermark());
      },
      onMessages: (messages, reason) => {
        if (!latest.current.isAnchored()) latest.current.onMessages(messages, reason);
      },
      onStatus: (next) => {
        if (mounted) setStatus(next);
      },
      onReaction: (messageId, count) => latest.current.onReaction(messageId, count),
      onModerated: (event) => latest.current.onModerated(event),
      onSessionExpired: () => latest.current.onSessionExpired(token),
      ...(latest.current.backstopMs !== undefined ? { backstopMs: latest.current.backstopMs } : {}),
      ...(latest.current.loadClient ? { loadClient: latest.current.loadClient } : {}),
    });
    watcherRef.current = watcher;
    watcher.start();
    return () => {
      mounted = false;
      watcherRef.current = null;
      watcher.stop();
    };
  }, [token, roomId, epoch]);

  useEffect(() => {
    if (!live || wasLive.current) return;
    wasLive.current = true;
    if (!skippedBeforeLive.current) return;
    skippedBeforeLive.current = false;
    void watcherRef.current?.drain('reconnect_drain');
  }, [live, token, roomId]);

  return status;
}
