import { isRecord } from './jsonBody';
import { createRecordStore, type Listener } from './recordStore';
import { pageStorage, type KeyValueStorage } from './storage';

export const UPDATE_SETTINGS_KEY = 'lm_update_settings';

export interface UpdateSettings {
  /** Install a found update on its own when the app starts. */
  autoInstallOnLaunch: boolean;
}

export function parseUpdateSettings(stored: unknown): UpdateSettings {
  const value = isRecord(stored) ? stored.autoInstallOnLaunch : undefined;
  return { autoInstallOnLaunch: typeof value === 'boolean' ? value : true };
}

export function createUpdateSettingsStore(storage: KeyValueStorage) {
  const store = createRecordStore(storage, UPDATE_SETTINGS_KEY, parseUpdateSettings);
  return {
    getUpdateSettings: store.get,
    updateUpdateSettings(partial: Partial<UpdateSettings>): void {
      store.set({ ...store.get(), ...partial });
    },
    subscribeUpdateSettings: (listener: Listener<UpdateSettings>) => store.subscribe(listener),
  };
}

export const { getUpdateSettings, updateUpdateSettings, subscribeUpdateSettings } =
  createUpdateSettingsStore(pageStorage);
