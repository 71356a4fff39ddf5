// Keeps the media of a room's message window signed: at once, every minute while the page is
// visible, and when the page shows again. The returned counter advances after each pass so that
// message rows read the cache again.

import { useEffect, useState } from 'preact/hooks';
import { collectMediaPaths, MEDIA_REFRESH_MS, type SignedMediaCache } from './SignedMediaCache';
import type { ChatMessage } from '../services/wire';

export function useSignedMediaRefresh(cache: SignedMediaCache, messages: readonly ChatMessage[]): number {
  const [version, setVersion] = useState(0);

  useEffect(() => {
    let stopped = false;
    const refresh = async () => {
      const paths = collectMediaPaths(messages);
      if (paths.length === 0) return;
      await cache.ensure(paths);
      if (!stopped) setVersion((v) => v + 1);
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
      stopped = true;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [cache, messages]);

  return version;
}
