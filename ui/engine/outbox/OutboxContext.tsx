// The signed-in member's outbox for everything rendered inside the home screen: created per
// session, flushed when it starts and whenever the connection comes back.

import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';
import { chatApiClient } from '../../services/ChatApiClient';
import { localCache } from '../../services/cache/cacheInstance';
import type { MemberProfile, RoomKey } from '../../services/wire';
import { Outbox, type OutboxItem } from './Outbox';

export const OutboxContext = createContext<Outbox | null>(null);

/** Null outside a signed-in frame (and in tests that give none): sends then fail as they come. */
export function useOutbox(): Outbox | null {
  return useContext(OutboxContext);
}

/** The home screen is mounted afresh for every session, so token and member are fixed here. */
export function useMemberOutbox(token: string, profile: MemberProfile, epoch: number): Outbox {
  const [outbox] = useState(() => {
    // Every write names this member: after an account switch this screen's late writes are dropped.
    const owner = profile.user_id;
    const store = {
      outbox: () => (localCache.owns(owner) ? localCache.outbox() : []),
      saveOutbox: (items: readonly OutboxItem[]) => localCache.saveOutbox(owner, items),
    };
    return new Outbox({ api: chatApiClient, store, token, profile });
  });
  useEffect(() => () => outbox.stop(), [outbox]);
  useEffect(() => {
    void outbox.flush();
  }, [outbox, epoch]);
  return outbox;
}

/** The room's waiting messages, in the order written. */
export function useRoomOutbox(outbox: Outbox | null, roomKey: RoomKey): readonly OutboxItem[] {
  const pick = () => (outbox ? outbox.items().filter((item) => item.roomKey === roomKey) : []);
  const [items, setItems] = useState(pick);
  useEffect(() => {
    if (!outbox) return;
    setItems(pick());
    return outbox.subscribe(() => setItems(pick()));
  }, [outbox, roomKey]);
  return items;
}
