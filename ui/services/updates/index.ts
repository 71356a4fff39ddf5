export {
  UpdateManager,
  updateManager,
  failureMessage,
  UPDATE_CHECK_INTERVAL_MS,
  type UpdateState,
  type UpdateStatus,
  type CheckTrigger,
  type UpdateManagerOptions,
} from './UpdateManager';
export { updateStatusText, downloadPercent, UPDATE_ERROR_TEXT, PACKAGE_MANAGER_TEXT } from './updateStatusText';
export { useUpdateStatus, type UpdateStatusBinding } from './useUpdateStatus';
export { isAutostartEnabled, setAutostartEnabled, bootstrapAutostart } from './autostart';
export { shouldAutoInstall, rememberAutoAttempt, AUTO_ATTEMPT_KEY, AUTO_INSTALL_GUARD_MS } from './autoAttempt';
export { shellUpdateService, type PendingUpdate, type DownloadEvent, type UpdateService } from './updateService';
export { startUpdates } from './startUpdates';
