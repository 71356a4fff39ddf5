// Connects one room's composer to the draft store: hands back the draft it left, and writes what
// is typed at most every DRAFT_WRITE_MS, at once when the room is left or the page is hidden.

import { useEffect, useRef, useState } from 'preact/hooks';
import { pageStorage } from '../../services/storage';
import type { ChatMessage, MentionRef, RoomKey } from '../../services/wire';
import { createDraftStore, type Draft, type DraftStore } from './draftStore';

export const DRAFT_WRITE_MS = 500;

/** The page's drafts. */
export const drafts: DraftStore = createDraftStore(pageStorage);

/** Logging out: nothing typed by the member stays on the machine. */
export function forgetAllDrafts(): void {
  drafts.clearAll();
}

export interface ComposerContent {
  text: string;
  replyTo: ChatMessage | null;
  mentions: MentionRef[];
  pictures: number;
}

export interface RoomDraft {
  /** The draft found when the composer was created, or null. */
  initial: Draft | null;
  /** The composer's content changed. */
  changed(content: ComposerContent): void;
  /** The message went out: the room has no draft any more. */
  sent(): void;
}

export function useRoomDraft(user: string | null, room: RoomKey, store: DraftStore = drafts): RoomDraft {
  const [initial] = useState(() => (user ? store.get(user, room) : null));
  const [generation] = useState(() => store.generation());
  const pending = useRef<ComposerContent | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [api] = useState<RoomDraft & { flush(): void }>(() => {
    const flush = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      const content = pending.current;
      pending.current = null;
      // A logout since this composer was made: whatever it still holds belongs to no one.
      if (!content || !user || store.generation() !== generation) return;
      store.put(user, room, {
        text: content.text,
        replyTo: content.replyTo,
        mentions: content.mentions,
        hadPictures: content.pictures > 0,
      });
    };
    return {
      initial,
      flush,
      changed(content) {
        pending.current = content;
        timer.current ??= setTimeout(flush, DRAFT_WRITE_MS);
      },
      sent() {
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = null;
        pending.current = null;
        if (user && store.generation() === generation) store.remove(user, room);
      },
    };
  });

  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') api.flush();
    };
    document.addEventListener('visibilitychange', onHidden);
    window.addEventListener('pagehide', api.flush);
    return () => {
      document.removeEventListener('visibilitychange', onHidden);
      window.removeEventListener('pagehide', api.flush);
      api.flush();
    };
  }, [api]);

  return api;
}

/** Live set of the rooms where `user` has a draft. */
export function useDraftRooms(user: string, store: DraftStore = drafts): ReadonlySet<RoomKey> {
  const [rooms, setRooms] = useState(() => store.rooms(user));
  useEffect(() => {
    const update = () => setRooms(store.rooms(user));
    const unsubscribe = store.subscribe(update);
    update();
    return unsubscribe;
  }, [user, store]);
  return rooms;
}
