import { useState } from 'preact/hooks';
import type { JSX } from 'preact';
import '../../styles/drafts.css';
import { Icon } from '../Icon';
import { avatarInitial } from '../../engine/messageText';
import { roomDisplayTitle, roomPreview, roomRowLabel, rowKind, unreadBadgeText } from '../../engine/roomRows';
import { localCache } from '../../services/cache/cacheInstance';
import type { RoomSummary } from '../../services/wire';

export interface ChatListRowProps {
  row: RoomSummary;
  timeLabel: string;
  pinned: boolean;
  muted: boolean;
  busy: boolean;
  /** The list's one tab stop; the other rows are reached with the arrow keys. */
  tabStop: boolean;
  /** The member left unsent text here. */
  draft?: boolean;
  /** The room is open beside the list. */
  open?: boolean;
  onOpen(row: RoomSummary): void;
  onContextMenu(row: RoomSummary, event: JSX.TargetedMouseEvent<HTMLButtonElement>): void;
}

function RowAvatar({ row, title }: { row: RoomSummary; title: string }) {
  // Remembers which address failed, so a new address gets its own chance.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (rowKind(row) !== 'dm') {
    return (
      <span class="lm-list-row__avatar lm-list-row__avatar--room" aria-hidden="true">
        <Icon name="messages-square" size={18} />
      </span>
    );
  }
  const src = row.peer?.profileImage;
  return (
    <span class="lm-list-row__avatar" aria-hidden="true">
      {src && src !== failedSrc ? (
        <img class="lm-list-row__img" src={src} alt="" loading="lazy" decoding="async" onError={() => setFailedSrc(src)} />
      ) : (
        <span class="lm-list-row__initial">{avatarInitial(title)}</span>
      )}
    </span>
  );
}

export const DRAFT_MARK_TEXT = '임시 저장';

export function ChatListRow({ row, timeLabel, pinned, muted, busy, tabStop, draft, open, onOpen, onContextMenu }: ChatListRowProps) {
  const title = roomDisplayTitle(row);
  const preview = roomPreview(row)?.trim();
  const badge = unreadBadgeText(row);
  // The name says everything the row shows; the visible parts below it are not read twice.
  const shownPreview = preview || '아직 메시지가 없어요';
  const label = roomRowLabel(row, timeLabel, {
    pinned,
    muted,
    preview: draft ? `${DRAFT_MARK_TEXT} ${shownPreview}` : shownPreview,
  });
  return (
    <li class={open ? 'lm-list-row lm-list-row--open' : 'lm-list-row'}>
      <button
        type="button"
        class="lm-list-row__btn"
        data-room={row.roomId}
        tabIndex={tabStop ? 0 : -1}
        aria-label={label}
        aria-current={open ? 'true' : undefined}
        disabled={busy}
        // The room's kept messages are read as the press begins, so the room usually opens on them.
        onPointerDown={() => void localCache.loadRoom(row.roomId)}
        onClick={() => onOpen(row)}
        onContextMenu={(event) => onContextMenu(row, event)}
      >
        <RowAvatar row={row} title={title} />
        <span class="lm-list-row__main">
          <span class="lm-list-row__top">
            <span class="lm-list-row__name">{title}</span>
            {(pinned || muted) && (
              <span class="lm-list-row__marks" aria-hidden="true">
                {pinned && (
                  <span class="lm-list-row__pin" title="고정된 대화">
                    <Icon name="pin" size={12} />
                  </span>
                )}
                {muted && (
                  <span class="lm-list-row__mute" title="알림 끔">
                    <Icon name="bell-off" size={12} />
                  </span>
                )}
              </span>
            )}
            {timeLabel && (
              <span class="lm-list-row__time" aria-hidden="true">
                {timeLabel}
              </span>
            )}
          </span>
          <span class="lm-list-row__bottom" aria-hidden="true">
            {draft && <span class="lm-list-row__draft">{DRAFT_MARK_TEXT}</span>}
            {preview ? (
              <span class="lm-list-row__excerpt">{preview}</span>
            ) : (
              <span class="lm-list-row__excerpt lm-list-row__excerpt--empty">아직 메시지가 없어요</span>
            )}
            {badge && <span class="lm-list-row__badge">{badge}</span>}
          </span>
        </span>
      </button>
    </li>
  );
}
