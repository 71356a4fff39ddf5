import { useCallback, useEffect, useState } from 'preact/hooks';
import { updateManager, type UpdateManager, type UpdateState } from './UpdateManager';

/** What the update banner and the settings panel read and do. */
export interface UpdateStatusBinding {
  /** The manager's state, re-read on every change. */
  state: UpdateState;
  /** A manual check. */
  checkNow(): Promise<void>;
  /** Installs the pending update (download, install, restart). */
  install(): Promise<void>;
}

export function useUpdateStatus(manager: UpdateManager = updateManager): UpdateStatusBinding {
  const [state, setState] = useState<UpdateState>(manager.get);
  useEffect(() => {
    const unsubscribe = manager.subscribe(() => setState(manager.get()));
    // A change between the first render and this subscription would otherwise be missed.
    setState(manager.get());
    return unsubscribe;
  }, [manager]);
  const checkNow = useCallback(() => manager.check('manual'), [manager]);
  const install = useCallback(() => manager.install(), [manager]);
  return { state, checkNow, install };
}
