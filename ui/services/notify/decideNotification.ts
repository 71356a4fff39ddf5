// Whether one incoming message becomes a desktop notification, and what it says.
import type { PreviewMode } from '../NotifySettings';
import type { RoomKey } from '../wire';
import type { NotifyCandidate } from './notifyCandidate';

export interface NotifyContext {
  now: number;
  windowFocused: boolean;
  /** Epoch ms, Infinity (until switched back on) or null. */
  snoozeUntil: number | null;
  /** Quiet hours hold at `now`: held exactly like a snooze. */
  quietNow?: boolean;
  globalToastEnabled: boolean;
  dmToastEnabled: boolean;
  soundEnabled: boolean;
  previewMode: PreviewMode;
  keywords: readonly string[];
  selfUserId: string;
  mutedRoomIds: ReadonlySet<RoomKey>;
}

export type NoReason = 'self' | 'system' | 'focused' | 'snoozed' | 'room_muted' | 'room_off';

export type NotifyDecision =
  | { show: false; reason: NoReason }
  | { show: true; title: string; body: string; sound: boolean; groupKey: RoomKey };

export const FULL_PREVIEW_LENGTH = 80;
export const DEFAULT_GROUP_TITLE = '그룹 채팅';

function isWanted(candidate: NotifyCandidate, context: NotifyContext): boolean {
  const key = candidate.roomId;
  if (key.startsWith('dm:')) return context.dmToastEnabled;
  // Group rooms are busy: only what concerns the member personally, whatever the toggles say.
  if (key.startsWith('group:')) return candidate.isMention || candidate.isReply;
  return context.globalToastEnabled;
}

export function hasKeyword(text: string, keywords: readonly string[]): boolean {
  const haystack = text.toLowerCase();
  return keywords.some((keyword) => {
    const needle = keyword.trim().toLowerCase();
    return needle !== '' && haystack.includes(needle);
  });
}

function titleFor(candidate: NotifyCandidate, previewMode: PreviewMode): string {
  if (previewMode === 'none') return '루모라 채팅';
  const key = candidate.roomId;
  if (key.startsWith('dm:')) return candidate.senderNickname;
  if (key.startsWith('group:')) {
    const title = candidate.roomTitle;
    return title !== null && title.trim() !== '' ? title : DEFAULT_GROUP_TITLE;
  }
  return `루모라 — ${candidate.senderNickname}`;
}

function bodyFor(candidate: NotifyCandidate, previewMode: PreviewMode): string {
  switch (previewMode) {
    case 'full':
      return candidate.text.slice(0, FULL_PREVIEW_LENGTH);
    case 'nameOnly':
      return '새 메시지';
    case 'none':
      return '새 메시지가 도착했어요';
  }
}

export function decideNotification(candidate: NotifyCandidate, context: NotifyContext): NotifyDecision {
  if (candidate.senderId === context.selfUserId) return { show: false, reason: 'self' };
  if (candidate.isSystem) return { show: false, reason: 'system' };
  if (context.windowFocused) return { show: false, reason: 'focused' };
  if (context.snoozeUntil !== null && context.now < context.snoozeUntil) return { show: false, reason: 'snoozed' };
  if (context.quietNow === true) return { show: false, reason: 'snoozed' };

  const wanted = isWanted(candidate, context);
  const muted = context.mutedRoomIds.has(candidate.roomId);
  if ((!wanted || muted) && !hasKeyword(candidate.text, context.keywords)) {
    return { show: false, reason: wanted ? 'room_muted' : 'room_off' };
  }
  return {
    show: true,
    title: titleFor(candidate, context.previewMode),
    body: bodyFor(candidate, context.previewMode),
    sound: context.soundEnabled,
    groupKey: candidate.roomId,
  };
}
