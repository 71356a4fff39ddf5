// Keeps the media of a room's message window signed: at once, every minute while the page is
// visible, and when the page shows again. The returned counter advances when a pass has changed
// what the cache gives, so that message rows read it again and otherwise stay as they are.

import { useEffect, useRef, useState } from 'preact/hooks';
import { collectMediaPaths, MEDIA_REFRESH_MS, type SignedMediaCache } from './SignedMediaCache';
import type { ChatMessage } from '../services/wire';

export function useSignedMediaRefresh(cache: SignedMediaCache, messages: readonly ChatMessage[]): number {
  const [version, setVersion] = useState(0);
  // A pass keeps counting after its window was replaced: a newer pass skips the paths still in
  // flight, so only the older one can announce them. Null once the screen is gone.
  const liveCache = useRef<SignedMediaCache | null>(cache);

  useEffect(() => {
    liveCache.current = cache;
    return () => {
      liveCache.current = null;
    };
  }, [cache]);

  useEffect(() => {
    const refresh = async () => {
      const paths = collectMediaPaths(messages);
      if (paths.length === 0) return;
      const changed = await cache.ensure(paths);
      if (changed && liveCache.current === cache) setVersion((v) => v + 1);
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') void refresh();
    };
    void refresh();
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden') void refresh();
    }, MEDIA_REFRESH_MS);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [cache, messages]);

  return version;
}
