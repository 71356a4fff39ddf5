// One message of a room's list: unread divider, date separator, then a system chip or a bubble
// with its quote, media, text, heart pill and read mark.

import { Component, type JSX } from 'preact';
import { Icon } from './Icon';
import { MessageContent, type MentionHandler } from './MessageContent';
import { MessageMedia, type SignedUrlReaders } from './MessageMedia';
import { avatarInitial, formatDateSeparator, formatMessageTime, isSameDay, quoteExcerpt } from './messageText';
import { messageRowLabel, UNREAD_DIVIDER_TEXT } from './messageRowLabel';
import { readMarkText, type ReadDisplayMode } from './readMarkText';
import { isFromSystemSender, isSystemMessage } from './systemMessage';
import type { ChatMessage } from '../services/wire';

export const GROUPING_WINDOW_MS = 60_000;

export interface MessageRowProps extends SignedUrlReaders {
  message: ChatMessage;
  previous: ChatMessage | null;
  own: boolean;
  readCount: number | null | undefined;
  readMode: ReadDisplayMode;
  isDmRoom: boolean;
  onMention?: MentionHandler | undefined;
  /** Advanced after each signing pass so that rows read the cache again. */
  mediaVersion: number;
  anchor: boolean;
  flash: boolean;
  hit: boolean;
  dimHit: boolean;
  onImageClick?: ((url: string) => void) | undefined;
  onVideoClick?: ((path: string) => void) | undefined;
  onContextMenu?: ((message: ChatMessage, point: { x: number; y: number }) => void) | undefined;
  onToggleReaction?: ((message: ChatMessage) => void) | undefined;
  onQuoteClick?: ((seq: number) => void) | undefined;
}

/** Whether a date separator stands before the message. */
export function startsNewDay(message: ChatMessage, previous: ChatMessage | null): boolean {
  return !previous || !isSameDay(previous.created_at, message.created_at);
}

/** Consecutive messages of one sender within a minute share one header and avatar. */
export function isGroupedWith(message: ChatMessage, previous: ChatMessage | null): boolean {
  if (!previous || startsNewDay(message, previous) || previous.sender_id !== message.sender_id) return false;
  return Date.parse(message.created_at) - Date.parse(previous.created_at) < GROUPING_WINDOW_MS;
}

function classes(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

/** The row reads only the date and sender of the message before it (separator and grouping). */
function samePrevious(a: ChatMessage | null, b: ChatMessage | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.sender_id === b.sender_id && a.created_at === b.created_at;
}

/**
 * Shallow equality of a row's (or a run of rows') props, where the previous message counts as the
 * same while its sender and time are: only those shape the row's separator and grouping.
 */
export function sameRowProps<P extends { previous: ChatMessage | null }>(a: P, b: P): boolean {
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) =>
    key === 'previous' ? samePrevious(a.previous, b.previous) : Object.is(left[key], right[key]),
  );
}

function HeartPill({ message, onToggle }: { message: ChatMessage; onToggle: (message: ChatMessage) => void }) {
  const count = message.reaction_count ?? 0;
  const reacted = message.reacted === true;
  return (
    <div class="message-reactions">
      <button
        type="button"
        class={classes('message-react', reacted && 'message-react--on')}
        aria-label={reacted ? `좋아요 취소, 현재 ${count}명` : `좋아요, 현재 ${count}명`}
        title={reacted ? '좋아요 취소' : '좋아요'}
        aria-pressed={reacted}
        onClick={() => onToggle(message)}
      >
        <Icon name="heart" size={12} filled={reacted} />
        <span class="message-react__count">{count}</span>
      </button>
    </div>
  );
}

/** Rows re-render only when one of their inputs changes; the media version is one of them. */
export class MessageRow extends Component<MessageRowProps> {
  override shouldComponentUpdate(next: MessageRowProps): boolean {
    return !sameRowProps(this.props, next);
  }

  override render() {
    const { message, previous, own, anchor, flash, hit, dimHit } = this.props;
    const newDay = startsNewDay(message, previous);
    const dateText = newDay ? formatDateSeparator(message.created_at) : '';
    const system = !this.props.isDmRoom && isSystemMessage(message);
    const grouped = !system && isGroupedWith(message, previous);

    return (
      <div
        class={classes(
          'message-row',
          system ? 'message-row--system' : own ? 'message-row--own' : 'message-row--other',
          grouped && 'message-row--grouped',
          flash && 'message-row--flash',
          hit && 'message-row--hit',
          dimHit && 'message-row--dim-hit',
        )}
        data-seq={message.seq}
        data-own={own ? 'true' : 'false'}
        role="article"
        // One name for the whole row: a focused row is read in one go, not as "article".
        aria-label={messageRowLabel({
          message,
          own,
          system,
          readMode: this.props.readMode,
          readCount: this.props.readCount,
          anchor,
          dateText,
        })}
      >
        {/* A separator's own text is not exposed; the name is. */}
        {anchor && (
          <div class="message-divider" role="separator" aria-label={UNREAD_DIVIDER_TEXT}>
            {UNREAD_DIVIDER_TEXT}
          </div>
        )}
        {dateText && (
          <div class="message-date" role="separator" aria-label={dateText}>
            {dateText}
          </div>
        )}
        {system ? this.renderSystem() : this.renderOrdinary(grouped)}
      </div>
    );
  }

  private renderSystem() {
    const { message, onMention } = this.props;
    return (
      <div class="message-system" role="note" aria-label="시스템 메시지" onContextMenu={(e) => e.preventDefault()}>
        <MessageContent content={message.content} mentions={message.mentions} onMention={onMention} />
      </div>
    );
  }

  private renderOrdinary(grouped: boolean) {
    const { message, own, readCount, readMode, onToggleReaction, onContextMenu } = this.props;
    const media = Array.isArray(message.media) ? message.media : [];
    const mediaOnly = media.length > 0 && !message.content && !message.reply_to;
    const readMark = readMarkText(readMode, own, readCount, isFromSystemSender(message));
    const time = formatMessageTime(message.created_at);
    const meta = (
      <div class="message-meta">
        {readMark && <span class="message-read">{readMark}</span>}
        {time && <span class="message-time">{time}</span>}
      </div>
    );
    const body = mediaOnly ? (
      <div class="message-media-only">{this.renderMedia()}</div>
    ) : (
      <div
        class={classes('bubble', own ? 'bubble--own' : 'bubble--other', !own && !grouped && 'bubble--tail')}
      >
        {this.renderQuote()}
        {this.renderMedia()}
        {message.content && (
          <div class="bubble__text">
            <MessageContent content={message.content} mentions={message.mentions} onMention={this.props.onMention} />
          </div>
        )}
      </div>
    );
    const heart =
      onToggleReaction && typeof message.reaction_count === 'number' && message.reaction_count > 0 ? (
        <HeartPill message={message} onToggle={onToggleReaction} />
      ) : null;
    const openMenu = (event: JSX.TargetedMouseEvent<HTMLDivElement>) => {
      event.preventDefault();
      onContextMenu?.(message, { x: event.clientX, y: event.clientY });
    };

    if (own) {
      return (
        <div class="message message--own" onContextMenu={openMenu}>
          <div class="message-column message-column--own">
            <div class="message-line">
              {meta}
              {body}
            </div>
            {heart}
          </div>
        </div>
      );
    }
    return (
      <div class="message message--other" onContextMenu={openMenu}>
        <div class="message-avatar" aria-hidden="true">
          {!grouped &&
            (message.sender_avatar_url ? (
              <img
                class="message-avatar__image"
                src={message.sender_avatar_url}
                alt=""
                width={32}
                height={32}
                loading="lazy"
                decoding="async"
              />
            ) : (
              <span class="message-avatar__letter">{avatarInitial(message.sender_nickname)}</span>
            ))}
        </div>
        <div class="message-column">
          {!grouped && (
            <div class="message-header">
              <span class="message-nick">{message.sender_nickname}</span>
              {message.sender_weekly_badge && <span class="message-badge">{message.sender_weekly_badge}</span>}
            </div>
          )}
          <div class="message-line">
            {body}
            {meta}
          </div>
          {heart}
        </div>
      </div>
    );
  }

  private renderQuote() {
    const reply = this.props.message.reply_to;
    if (!reply) return null;
    const { onQuoteClick } = this.props;
    return (
      // The name says what the button does, then what it shows; the lines are not read twice.
      <button
        type="button"
        class="bubble-quote"
        aria-label={`원본 메시지로 이동, ${reply.sender_nickname}에게 답장, ${quoteExcerpt(reply)}`}
        onClick={() => onQuoteClick?.(reply.seq)}
      >
        <span class="bubble-quote__name" aria-hidden="true">
          {reply.sender_nickname}에게 답장
        </span>
        <span class="bubble-quote__text" aria-hidden="true">
          {quoteExcerpt(reply)}
        </span>
      </button>
    );
  }

  private renderMedia() {
    const { message, getUrl, getThumbUrl, onImageClick, onVideoClick } = this.props;
    return (
      <MessageMedia
        media={Array.isArray(message.media) ? message.media : []}
        expired={message.media_expired === true}
        getUrl={getUrl}
        getThumbUrl={getThumbUrl}
        onImageClick={onImageClick}
        onVideoClick={onVideoClick}
      />
    );
  }
}
