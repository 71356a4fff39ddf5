// The text field of a room with its send pipeline, mention picker, reply bar and counter.
// One instance per open room: the room screen is rebuilt when the room changes, so nothing here
// carries over between rooms.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import '../../styles/composer.css';
import { chatApiClient } from '../../services/ChatApiClient';
import type { ChatMessage, MemberProfile, MentionRef, RoomKey } from '../../services/wire';
import { roomKindOf } from '../roomKey';
import { useImageAttachments } from '../attachments/useImageAttachments';
import { useRoomDraft } from '../drafts/useRoomDraft';
import type { DraftStore } from '../drafts/draftStore';
import { GlyphFrame } from '../Icon';
import type { UseAttachments } from './attachments';
import { offersRetry, type SendErrorKind } from './classifySendError';
import { MentionPicker } from './MentionPicker';
import { addChosenMention, findMentionContext, insertMention, mentionsToSend } from './mentions';
import { newClientMsgId } from './newClientMsgId';
import { ReplyBar } from './ReplyBar';
import { AttachmentError } from '../attachments/prepareImage';
import { fitsOutbox, isTransportFailure, OUTBOX_FULL_TEXT, type OutboxItem } from '../outbox/Outbox';
import { useOutbox } from '../outbox/OutboxContext';
import { replySummary } from '../replySummary';
import { useFieldComposition } from './useFieldComposition';
import {
  canSend,
  COUNTER_THRESHOLD,
  MAX_MESSAGE_LENGTH,
  runSendPipeline,
  type ComposerApi,
  type ComposerPhase,
} from './sendPipeline';

/** Members offered at most for one "@". */
export const SUGGESTIONS_SHOWN = 8;
/** Quiet time after the last keystroke before members are looked up. */
export const SUGGESTION_DELAY_MS = 150;
/** The text field grows up to this height, then scrolls. */
export const FIELD_MAX_HEIGHT = 120;

export interface ComposerProps {
  roomId: RoomKey;
  /** Session token; without one nothing is sent and no members are looked up. */
  token: string | null;
  /** The signed-in member: fills the sender of an acknowledgement that leaves it out. */
  profile: MemberProfile | null;
  /** The message being answered, or null. */
  replyTarget: ChatMessage | null;
  /** A message the service accepted, complete enough to merge into the room's messages. */
  onSent(message: ChatMessage): void;
  /** The reply bar's close button. */
  onClearReply(): void;
  /** Group rooms: the service says the member no longer belongs to the room. */
  onNotMember?(): void;
  /** Image attachments (the picker, paste and drop of images by default); read once, when the composer is created. */
  useAttachments?: UseAttachments;
  /** The chat API (the shared client unless a test hands in another). */
  api?: ComposerApi;
  /** The left draft answered a message: the host shows it as the reply target again. */
  onRestoreReply?(message: ChatMessage): void;
  /** Where drafts are kept (the page's own unless a test hands in another); read once. */
  draftStore?: DraftStore;
}

export const PICTURES_NOT_KEPT_TEXT = '임시 저장된 글만 돌아왔어요. 사진은 다시 첨부해 주세요.';

interface PickerState {
  open: boolean;
  /** Index of the "@" the picker belongs to, or -1. */
  anchor: number;
  items: MentionRef[];
  highlighted: number;
}

const PICKER_CLOSED: PickerState = { open: false, anchor: -1, items: [], highlighted: 0 };

/** State whose latest value the event handlers read at once, before the next render. */
function useLiveState<T>(initial: T): [T, (value: T) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useRef((next: T) => {
    ref.current = next;
    setValue(next);
  }).current;
  return [value, set, ref];
}

function fitHeight(field: HTMLTextAreaElement): void {
  field.style.height = 'auto';
  const style = getComputedStyle(field);
  const border = (parseFloat(style.borderTopWidth) || 0) + (parseFloat(style.borderBottomWidth) || 0);
  const wanted = field.scrollHeight + border;
  field.style.height = `${Math.min(wanted, FIELD_MAX_HEIGHT)}px`;
  field.style.overflowY = wanted > FIELD_MAX_HEIGHT ? 'auto' : 'hidden';
}

function SendGlyph() {
  return (
    <GlyphFrame>
      <path d="M12 19V5M5.5 11.5 12 5l6.5 6.5" />
    </GlyphFrame>
  );
}

export function Composer(props: ComposerProps) {
  const [useAttachmentList] = useState<UseAttachments>(() => props.useAttachments ?? useImageAttachments);

  const draft = useRoomDraft(props.profile?.user_id ?? null, props.roomId, props.draftStore);
  const [draftNote, setDraftNote] = useState(draft.initial?.hadPictures === true);
  const [input, setInput, inputRef] = useLiveState(draft.initial?.text ?? '');
  const [phase, setPhase, phaseRef] = useLiveState<ComposerPhase>('idle');
  const [hint, setHint] = useState('');
  const [errorKind, setErrorKind] = useState<SendErrorKind | null>(null);
  const [chosen, setChosen, chosenRef] = useLiveState<MentionRef[]>(draft.initial?.mentions ?? []);
  const [picker, setPicker, pickerRef] = useLiveState<PickerState>(PICKER_CLOSED);

  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const pendingClientMsgId = useRef<string | null>(null);
  const composing = useRef(false);
  const suggestionGeneration = useRef(0);
  const suggestionTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const caretFrame = useRef<number | null>(null);
  const mounted = useRef(true);
  // A refusal at intake while a send runs: shown once the send is over, which would otherwise
  // clear it unseen.
  const heldRefusal = useRef<string | null>(null);

  const attachments = useAttachmentList({
    token: props.token,
    sending: phase === 'sending',
    reportIntakeFailure: (text: string) => {
      if (phaseRef.current === 'sending') {
        heldRefusal.current = text;
        return;
      }
      setHint(text);
      setErrorKind(null);
      setPhase('failed');
    },
  });

  const outbox = useOutbox();
  // Handlers run after awaits and timers: they read the newest props through this.
  const latest = useRef({ props, attachments, outbox });
  latest.current = { props, attachments, outbox };

  const focusField = () => fieldRef.current?.focus();

  useEffect(() => {
    mounted.current = true;
    // A draft comes back as it was left, with the caret after its last character.
    const restored = draft.initial;
    if (restored?.replyTo) props.onRestoreReply?.(restored.replyTo);
    const field = fieldRef.current;
    if (restored && field) {
      field.focus();
      field.setSelectionRange(field.value.length, field.value.length);
    }
    return () => {
      mounted.current = false;
      if (suggestionTimer.current !== null) clearTimeout(suggestionTimer.current);
      if (caretFrame.current !== null) cancelAnimationFrame(caretFrame.current);
      suggestionGeneration.current++;
    };
  }, []);

  // Shown, or a new message to answer: the member types next.
  useEffect(() => {
    focusField();
  }, [props.replyTarget]);

  useLayoutEffect(() => {
    if (fieldRef.current) fitHeight(fieldRef.current);
  }, [input]);

  const draftSeen = useRef(false);
  useEffect(() => {
    // The first run is the content the composer started with: nothing new to keep.
    if (!draftSeen.current) {
      draftSeen.current = true;
      return;
    }
    draft.changed({ text: input, replyTo: props.replyTarget, mentions: chosen, pictures: attachments.count });
  }, [input, chosen, props.replyTarget, attachments.count]);

  useEffect(() => {
    const onResize = () => {
      if (fieldRef.current) fitHeight(fieldRef.current);
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  const cancelSuggestions = () => {
    if (suggestionTimer.current !== null) clearTimeout(suggestionTimer.current);
    suggestionTimer.current = null;
    suggestionGeneration.current++;
  };

  const closePicker = () => {
    if (pickerRef.current.open) setPicker(PICKER_CLOSED);
  };

  const lookUpMembers = async (query: string): Promise<MentionRef[]> => {
    const { token, roomId } = latest.current.props;
    const api = latest.current.props.api ?? chatApiClient;
    if (!token || query.trim() === '') return [];
    // Only group rooms narrow the suggestions to their members.
    const answer = await api.getChatMentionSuggestions(token, query, roomKindOf(roomId) === 'group' ? roomId : undefined);
    return Array.isArray(answer?.users) ? answer.users : [];
  };

  const followMentionContext = (text: string, caret: number) => {
    const context = findMentionContext(text, caret);
    cancelSuggestions();
    if (!context) {
      closePicker();
      return;
    }
    suggestionTimer.current = setTimeout(() => {
      suggestionTimer.current = null;
      const generation = ++suggestionGeneration.current;
      lookUpMembers(context.query).then(
        (users) => {
          if (!mounted.current || generation !== suggestionGeneration.current) return;
          if (users.length === 0) closePicker();
          else setPicker({ open: true, anchor: context.at, items: users.slice(0, SUGGESTIONS_SHOWN), highlighted: 0 });
        },
        () => undefined,
      );
    }, SUGGESTION_DELAY_MS);
  };

  const storeInput = (text: string) => {
    setInput(text);
    // A refused message that is being edited is no longer the one refused; a held-back one is.
    if (phaseRef.current === 'failed') {
      setPhase('idle');
      setErrorKind(null);
    }
  };

  const onChange = (text: string, caret: number, composingNow: boolean) => {
    // Typed again before the caret was placed after a pick: the member's caret stays.
    if (caretFrame.current !== null) cancelAnimationFrame(caretFrame.current);
    caretFrame.current = null;
    storeInput(text);
    if (composing.current || composingNow) return;
    followMentionContext(text, caret);
  };

  const choose = (member: MentionRef) => {
    const anchor = pickerRef.current.anchor;
    if (anchor < 0) return;
    const field = fieldRef.current;
    const text = inputRef.current;
    const caret = field ? field.selectionStart : text.length;
    const inserted = insertMention(text, anchor, caret, member.nickname);
    storeInput(inserted.text);
    setChosen(addChosenMention(chosenRef.current, member, inserted.text));
    cancelSuggestions();
    closePicker();
    if (caretFrame.current !== null) cancelAnimationFrame(caretFrame.current);
    caretFrame.current = requestAnimationFrame(() => {
      caretFrame.current = null;
      const current = fieldRef.current;
      if (!mounted.current || !current) return;
      current.focus();
      current.setSelectionRange(inserted.caret, inserted.caret);
    });
  };

  /** A message on its way (sent, or waiting in the outbox): the field and its send state start over. */
  const emptyAfterSend = () => {
    draft.sent();
    setDraftNote(false);
    setInput('');
    setPhase('idle');
    setHint('');
    setErrorKind(null);
    pendingClientMsgId.current = null;
    setChosen([]);
    cancelSuggestions();
    closePicker();
  };

  const submit = async (force: boolean) => {
    const { props: current, attachments: list } = latest.current;
    const text = inputRef.current.trim();
    if (!current.token || !canSend(inputRef.current, list.count, phaseRef.current)) return;
    pendingClientMsgId.current ??= newClientMsgId();
    const clientMsgId = pendingClientMsgId.current;
    setPhase('sending');

    // A message waits in the outbox when the service cannot be reached, and behind any message
    // already waiting there, so that messages arrive in the order written. Its pictures wait with
    // it, as prepared for upload.
    const waiting = latest.current.outbox;
    const queueable = waiting !== null && (list.count === 0 || list.queued !== undefined);
    const queue = async (): Promise<void> => {
      const held = list.count > 0 && list.queued ? await list.queued() : { pictures: [], sent: [] };
      const item: OutboxItem = {
        clientMsgId,
        roomKey: current.roomId,
        content: text,
        mentions: mentionsToSend(text, chosenRef.current),
        replyTo: current.replyTarget ? replySummary(current.replyTarget) : null,
        createdAt: Date.now(),
        ...(held.pictures.length > 0 ? { pictures: held.pictures } : {}),
      };
      if (!fitsOutbox(waiting!.items(), item)) {
        if (!mounted.current) return;
        setHint(OUTBOX_FULL_TEXT);
        setErrorKind('generic');
        setPhase('failed');
        return;
      }
      // The pending row appears as the add begins: the composer empties in the same moment, so
      // nothing typed while the outbox is being written is lost.
      const adding = waiting!.add(item);
      if (!mounted.current) {
        await adding;
        return;
      }
      latest.current.props.onClearReply();
      emptyAfterSend();
      latest.current.attachments.removeSent(held.sent);
      focusField();
      await adding;
    };
    const result = await runSendPipeline({
      api: current.api ?? chatApiClient,
      token: current.token,
      roomKey: current.roomId,
      profile: current.profile,
      text,
      clientMsgId,
      chosenMentions: chosenRef.current,
      replyTarget: current.replyTarget,
      force,
      upload: list.count > 0 ? list.upload : null,
    });
    const unreachable =
      (result.kind === 'failed' || result.kind === 'upload_failed') &&
      !(result.error instanceof AttachmentError) &&
      isTransportFailure(result.error);
    if (unreachable && queueable) {
      await queue();
      return;
    }
    if (!mounted.current) return;
    const after = latest.current;
    const refusal = heldRefusal.current;
    heldRefusal.current = null;

    switch (result.kind) {
      case 'upload_failed':
      case 'failed':
        if (result.notMember) after.props.onNotMember?.();
        setHint(result.kind === 'failed' ? result.classification.text : result.hint);
        setErrorKind(result.kind === 'failed' ? result.classification.kind : 'generic');
        setPhase('failed');
        break;
      case 'soft_warn':
        setHint(result.hint);
        setPhase('soft_warn');
        break;
      case 'sent':
        after.props.onSent(result.message);
        emptyAfterSend();
        after.attachments.removeSent(result.sentAttachments);
        if (refusal !== null) {
          setHint(refusal);
          setPhase('failed');
        }
        break;
    }
    focusField();
  };

  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    // Keys that end or steer an input-method composition belong to the input method.
    if (composing.current || event.isComposing || event.keyCode === 229) return;
    const current = pickerRef.current;
    if (current.open && current.items.length > 0) {
      const count = current.items.length;
      switch (event.key) {
        case 'ArrowDown':
          event.preventDefault();
          setPicker({ ...current, highlighted: (current.highlighted + 1) % count });
          return;
        case 'ArrowUp':
          event.preventDefault();
          setPicker({ ...current, highlighted: (current.highlighted - 1 + count) % count });
          return;
        case 'Enter':
        case 'Tab':
          event.preventDefault();
          choose(current.items[current.highlighted] ?? current.items[0]!);
          return;
        case 'Escape':
          // Only the picker closes; the room screen must not see this Escape.
          event.preventDefault();
          event.stopPropagation();
          closePicker();
          return;
      }
    }
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      void submit(false);
    }
  };

  const onInput = (event: JSX.TargetedEvent<HTMLTextAreaElement, Event>) => {
    const field = event.currentTarget;
    onChange(field.value, field.selectionStart, (event as unknown as InputEvent).isComposing === true);
  };

  useFieldComposition(fieldRef, {
    start: () => {
      composing.current = true;
    },
    end: (field) => {
      composing.current = false;
      onChange(field.value, field.selectionStart, false);
    },
    dropped: (field, text, caret) => {
      composing.current = false;
      storeInput(text);
      field.value = text;
      field.setSelectionRange(caret, caret);
    },
  });

  const trimmedLength = input.trim().length;
  const sendable = canSend(input, attachments.count, phase);

  let action: JSX.Element;
  if (phase === 'soft_warn') {
    action = (
      <>
        <span class="composer__hint">{hint}</span>
        <button type="button" class="composer__action" disabled={!sendable} onClick={() => void submit(true)}>
          그래도 전송
        </button>
      </>
    );
  } else if (phase === 'failed' && offersRetry(errorKind)) {
    action = (
      <button type="button" class="composer__action" disabled={!sendable} onClick={() => void submit(false)}>
        재시도
      </button>
    );
  } else {
    action = (
      <button
        type="button"
        class="composer__send"
        aria-label="전송"
        title="전송"
        disabled={!sendable}
        onClick={() => void submit(false)}
      >
        <SendGlyph />
      </button>
    );
  }

  return (
    <div class="composer" onDragOver={attachments.onDragOver} onDrop={attachments.onDrop}>
      {props.replyTarget ? <ReplyBar target={props.replyTarget} onClear={props.onClearReply} /> : null}
      {attachments.previews ?? null}
      {draftNote ? (
        <p class="composer__hint composer__draft-note" role="status">
          {PICTURES_NOT_KEPT_TEXT}
        </p>
      ) : null}
      {phase === 'failed' && hint ? (
        <p class="composer__hint composer__hint--error" role="alert">
          {hint}
        </p>
      ) : null}
      {picker.open && picker.items.length > 0 ? (
        <MentionPicker items={picker.items} highlighted={picker.highlighted} onChoose={choose} />
      ) : null}
      <div class="composer__row">
        {attachments.controls ?? null}
        <textarea
          ref={fieldRef}
          class="composer__field"
          rows={1}
          placeholder="메시지를 입력하세요"
          aria-label="메시지 입력"
          value={input}
          onInput={onInput}
          onKeyDown={onKeyDown}
          onPaste={attachments.onPaste}
        />
        {action}
      </div>
      {trimmedLength >= COUNTER_THRESHOLD ? (
        <div
          class={trimmedLength > MAX_MESSAGE_LENGTH ? 'composer__counter composer__counter--over' : 'composer__counter'}
          aria-live="polite"
        >
          {trimmedLength}/{MAX_MESSAGE_LENGTH}
        </div>
      ) : null}
    </div>
  );
}
