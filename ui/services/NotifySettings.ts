import { isRecord } from './jsonBody';
import { DEFAULT_QUIET_HOURS, parseQuietHours, type QuietHours } from './notify/quietHours';
import { createRecordStore, type Listener } from './recordStore';
import { pageStorage, type KeyValueStorage } from './storage';

export const NOTIFY_SETTINGS_KEY = 'lm_notify_settings';

export type PreviewMode = 'full' | 'nameOnly' | 'none';

export interface NotifySettings {
  /** Epoch ms; Infinity pauses until switched back on; null: not paused. */
  snoozeUntil: number | null;
  globalToastEnabled: boolean;
  dmToastEnabled: boolean;
  soundEnabled: boolean;
  previewMode: PreviewMode;
  keepMobileNotify: boolean;
  keywords: string[];
  /** A daily range during which notifications are held as during a snooze. */
  quietHours: QuietHours;
}

export const DEFAULT_NOTIFY_SETTINGS: NotifySettings = Object.freeze({
  snoozeUntil: null,
  globalToastEnabled: true,
  dmToastEnabled: true,
  soundEnabled: true,
  previewMode: 'full',
  keepMobileNotify: false,
  keywords: [],
  quietHours: DEFAULT_QUIET_HOURS,
}) as NotifySettings;

const PREVIEW_MODES: readonly string[] = ['full', 'nameOnly', 'none'];

function flag(value: unknown, fallback: boolean): boolean {
  return typeof value === 'boolean' ? value : fallback;
}

/** Member by member: whatever is malformed falls back to its default alone. */
export function parseNotifySettings(stored: unknown): NotifySettings {
  if (!isRecord(stored)) return { ...DEFAULT_NOTIFY_SETTINGS, keywords: [], quietHours: { ...DEFAULT_QUIET_HOURS } };
  const d = DEFAULT_NOTIFY_SETTINGS;
  const snooze = stored.snoozeUntil;
  return {
    snoozeUntil: snooze === 'inf' ? Infinity : typeof snooze === 'number' ? snooze : null,
    globalToastEnabled: flag(stored.globalToastEnabled, d.globalToastEnabled),
    dmToastEnabled: flag(stored.dmToastEnabled, d.dmToastEnabled),
    soundEnabled: flag(stored.soundEnabled, d.soundEnabled),
    previewMode:
      typeof stored.previewMode === 'string' && PREVIEW_MODES.includes(stored.previewMode)
        ? (stored.previewMode as PreviewMode)
        : d.previewMode,
    keepMobileNotify: flag(stored.keepMobileNotify, d.keepMobileNotify),
    keywords: Array.isArray(stored.keywords)
      ? (stored.keywords as unknown[]).filter((k): k is string => typeof k === 'string')
      : [],
    quietHours: parseQuietHours(stored.quietHours),
  };
}

/** JSON has no infinity: an endless pause is stored as "inf". */
export function serialiseNotifySettings(settings: NotifySettings): string {
  const snoozeUntil = settings.snoozeUntil === Infinity ? 'inf' : settings.snoozeUntil;
  return JSON.stringify({ ...settings, snoozeUntil });
}

export function createNotifySettingsStore(storage: KeyValueStorage) {
  const store = createRecordStore(storage, NOTIFY_SETTINGS_KEY, parseNotifySettings, serialiseNotifySettings);
  return {
    getNotifySettings: store.get,
    updateNotifySettings(partial: Partial<NotifySettings>): void {
      store.set({ ...store.get(), ...partial });
    },
    subscribeNotifySettings: (listener: Listener<NotifySettings>) => store.subscribe(listener),
  };
}

export const { getNotifySettings, updateNotifySettings, subscribeNotifySettings } =
  createNotifySettingsStore(pageStorage);
