import { bootstrapAutostart } from './autostart';
import { updateManager, type UpdateManager } from './UpdateManager';

/**
 * The start-up wiring of updates: auto-start is bootstrapped and the manager starts checking
 * (now, then every 6 hours). Yields what stops the periodic checks.
 */
export function startUpdates(manager: UpdateManager = updateManager): () => void {
  void bootstrapAutostart();
  return manager.start();
}
