import { updateNotifySettings as updateNotifySettingsDefault, type NotifySettings } from '../../services/NotifySettings';
import { snoozeEndFor, type TrayAction } from '../../services/notify';

export interface TrayActionDeps {
  /** Read when the action arrives, so the session's latest logout is the one called. */
  logout: () => Promise<void> | void;
  updateNotifySettings?: (partial: Partial<NotifySettings>) => void;
  now?: () => number;
}

/** What a tray menu choice does in the page: log out, or set or clear the notification snooze. */
export function handleTrayAction(action: TrayAction, deps: TrayActionDeps): void {
  const update = deps.updateNotifySettings ?? updateNotifySettingsDefault;
  switch (action.type) {
    case 'logout':
      void Promise.resolve(deps.logout()).catch(() => undefined);
      return;
    case 'snoozeOff':
      update({ snoozeUntil: null });
      return;
    case 'snooze':
      update({ snoozeUntil: snoozeEndFor(action.key, (deps.now ?? Date.now)()) });
      return;
  }
}
