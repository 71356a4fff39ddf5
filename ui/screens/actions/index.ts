// Actions on one message: the right-click menu, the heart toggle, deleting and reporting.
export { askInWebView, DELETE_CONFIRM_TEXT, deleteErrorText, deleteMessage, type ConfirmAsk, type DeleteHost } from './deleteMessage';
export { MENU_BOX, messageMenuItems, messageMenuPlacement, type MessageMenuAction, type MessageMenuItem } from './menuItems';
export { MessageMenu, type MessageActionsApi, type MessageMenuProps } from './MessageMenu';
export { REPORT_DONE_TEXT, REPORT_REASONS, ReportDialog, reportErrorText, type ReportDialogProps } from './ReportDialog';
export { toggleReaction, type ReactionToggleHost } from '../room/toggleReaction';
