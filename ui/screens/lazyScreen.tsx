// Screens the first screen does not need come in their own chunks. A lazy screen renders the real
// one as soon as its chunk is in; until then a quiet placeholder (nothing, or an empty frame with
// the screen's own background), never a spinner that would blink for the few milliseconds the
// embedded bundle needs. Chunks are asked for ahead of use, so the placeholder is rarely seen.

import type { ComponentType, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export interface LazyScreen<P> {
  (props: P): JSX.Element | null;
  /** Loads the chunk once; later calls share the same promise. A failed load may be tried again. */
  preload(): Promise<ComponentType<P>>;
}

export function lazyScreen<P extends object>(
  load: () => Promise<ComponentType<P>>,
  placeholder: () => JSX.Element | null = () => null,
): LazyScreen<P> {
  let component: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;

  const preload = (): Promise<ComponentType<P>> => {
    pending ??= load().then(
      (loaded) => (component = loaded),
      (error: unknown) => {
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  function Lazy(props: P): JSX.Element | null {
    const [, setLoaded] = useState(component !== null);
    useEffect(() => {
      if (component) return;
      let mounted = true;
      preload().then(
        () => mounted && setLoaded(true),
        (error: unknown) => console.error('a screen failed to load', error),
      );
      return () => {
        mounted = false;
      };
    }, []);
    const Screen = component;
    return Screen ? <Screen {...props} /> : placeholder();
  }
  Lazy.preload = preload;
  return Lazy;
}
