// Notifications, the unread indicators, tray and window actions, and presence reporting.
export { notificationText, toNotifyCandidate, type NotifyCandidate } from './notifyCandidate';
export {
  decideNotification,
  hasKeyword,
  DEFAULT_GROUP_TITLE,
  FULL_PREVIEW_LENGTH,
  type NoReason,
  type NotifyContext,
  type NotifyDecision,
} from './decideNotification';
export { GROUP_WINDOW_MS, groupedBody, nextGroupState, notificationId, type NotifyGroupState } from './notifyGrouping';
export { ensureNotificationPermission, sendOsNotification, type OsNotification } from './osNotification';
export { WindowFocus } from './WindowFocus';
export {
  MessageNotifier,
  type FocusSource,
  type MessageNotifierDeps,
  type NotifyOptions,
} from './MessageNotifier';
export {
  applyTrayTooltip,
  applyUnreadIndicators,
  unreadTexts,
  QUIET_TOOLTIP_SUFFIX,
  UNREAD_CAP,
  type UnreadTexts,
} from './unreadIndicators';
export { watchQuietHours, QUIET_CHECK_MS } from './quietHoursWatch';
export { clockText, isQuietAt, parseClock, quietLineText, type QuietHours } from './quietHours';
export { isSnoozeKey, snoozeEndFor, snoozePresets, KST_OFFSET_MS, type SnoozeKey, type SnoozePreset } from './snoozePresets';
export { listenTrayActions, parseTrayAction, TRAY_EVENT, type TrayAction } from './trayActions';
export { hideMainWindow, hideOnCloseRequest } from './mainWindow';
export { ActivityTracker } from './ActivityTracker';
export { evaluatePresence, IDLE_THRESHOLD_MS, IDLE_THRESHOLD_SEC } from './evaluatePresence';
export { systemIdleSeconds } from './systemIdleSeconds';
export { PresenceReporter, PRESENCE_POLL_MS, type PresenceReporterDeps } from './PresenceReporter';
