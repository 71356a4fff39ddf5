import { useEffect, useState } from 'preact/hooks';

/** A live copy of a preference record: re-renders on every change, wherever it was made. */
export function useStoreRecord<T>(get: () => T, subscribe: (listener: (record: T) => void) => () => void): T {
  const [record, setRecord] = useState<T>(get);
  useEffect(() => {
    const unsubscribe = subscribe((next) => setRecord(() => next));
    // A change between the first render and this subscription would otherwise be missed.
    setRecord(() => get());
    return unsubscribe;
  }, [get, subscribe]);
  return record;
}
