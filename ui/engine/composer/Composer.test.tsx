import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, type RenderResult } from '@testing-library/preact';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, MentionRef, MentionSuggestions, MessageDraft, SendMessageAnswer } from '../../services/wire';
import { drafts } from '../drafts/useRoomDraft';
import { message } from '../testMessages';
import type { ComposerAttachments, UseAttachments } from './attachments';
import { Composer, type ComposerProps } from './Composer';
import type { ComposerApi } from './sendPipeline';
import { deferred } from '../../testing/deferred';

function fakeApi() {
  const sendChatMessage = vi.fn<(token: string, draft: MessageDraft) => Promise<SendMessageAnswer>>();
  const getChatMentionSuggestions = vi.fn<(token: string, query: string, room?: string) => Promise<MentionSuggestions>>();
  return { sendChatMessage, getChatMentionSuggestions } satisfies ComposerApi;
}

type Api = ReturnType<typeof fakeApi>;

const profile = { user_id: 'me', nickname: '나', avatar_url: null };
const 가나: MentionRef = { userId: 'u1', nickname: '가나' };
const 가람: MentionRef = { userId: 'u2', nickname: '가람' };

let api: Api;

beforeEach(() => {
  vi.useFakeTimers();
  api = fakeApi();
});

afterEach(() => {
  cleanup();
  // What a test left typed would come back as the next test's draft.
  drafts.clearAll();
  vi.useRealTimers();
});

function mount(overrides: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    roomId: 'group:1',
    token: 'tok',
    profile,
    replyTarget: null,
    onSent: vi.fn(),
    onClearReply: vi.fn(),
    onNotMember: vi.fn(),
    api,
    ...overrides,
  };
  const view = render(<Composer {...props} />);
  const field = view.getByLabelText('메시지 입력') as HTMLTextAreaElement;
  return { ...view, props, field };
}

/** Moves the clock, letting answers and the renders they cause settle. */
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const settle = () => wait(0);

function type(field: HTMLTextAreaElement, text: string, caret = text.length) {
  field.value = text;
  field.setSelectionRange(caret, caret);
  fireEvent.input(field);
}

const press = (field: HTMLTextAreaElement, key: string, init: KeyboardEventInit & { keyCode?: number } = {}) =>
  fireEvent.keyDown(field, { key, ...init });

const lastDraft = () => api.sendChatMessage.mock.calls.at(-1)![1];
const sendButton = (view: RenderResult) => view.queryByRole('button', { name: '전송' }) as HTMLButtonElement | null;

describe('sending', () => {
  it('keeps the client message id across a retry and an edit, and makes a new one after success', async () => {
    const { field, getByRole, queryByRole, props } = mount();
    api.sendChatMessage
      .mockRejectedValueOnce(new ApiError('메시지 전송 실패 (500)', { status: 500 }))
      .mockRejectedValueOnce(new ApiError('메시지 전송 실패 (502)', { status: 502 }))
      .mockResolvedValueOnce(message(11, { client_msg_id: 'echo' }))
      .mockResolvedValueOnce(message(12));

    type(field, '  안녕  ');
    press(field, 'Enter');
    await settle();
    const first = lastDraft().client_msg_id;
    expect(lastDraft().content).toBe('안녕');
    expect(getByRole('alert').textContent).toBe('메시지 전송 실패 (500)');
    expect(field.value).toBe('  안녕  ');

    fireEvent.click(getByRole('button', { name: '재시도' }));
    await settle();
    expect(lastDraft().client_msg_id).toBe(first);

    // An edit leaves "failed" (no hint, no retry) but the message keeps its id.
    type(field, '안녕하세요');
    expect(queryByRole('alert')).toBeNull();
    expect(queryByRole('button', { name: '재시도' })).toBeNull();
    press(field, 'Enter');
    await settle();
    expect(lastDraft().client_msg_id).toBe(first);
    expect(props.onSent).toHaveBeenCalledTimes(1);
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);

    type(field, '다음');
    press(field, 'Enter');
    await settle();
    expect(lastDraft().client_msg_id).not.toBe(first);
    expect(api.sendChatMessage).toHaveBeenCalledTimes(4);
  });

  it('hands the completed message to the host', async () => {
    const { field, props } = mount({ roomId: 'dm:3' });
    api.sendChatMessage.mockResolvedValueOnce({ seq: '42' } as unknown as ChatMessage);
    type(field, 'hi');
    press(field, 'Enter');
    await settle();
    const sent = vi.mocked(props.onSent).mock.calls[0]![0];
    expect(sent).toMatchObject({ seq: 42, room_id: 'dm:3', sender_id: 'me', content: 'hi', id: lastDraft().client_msg_id });
  });

  it('sends once for two quick presses and nothing without a token', async () => {
    const pending = deferred<SendMessageAnswer>();
    api.sendChatMessage.mockReturnValueOnce(pending.promise);
    const view = mount();
    type(view.field, 'hi');
    press(view.field, 'Enter');
    press(view.field, 'Enter');
    expect(api.sendChatMessage).toHaveBeenCalledTimes(1);
    await settle();
    expect(sendButton(view)!.disabled).toBe(true);
    pending.resolve(message(1));
    await settle();

    cleanup();
    const noToken = mount({ token: null });
    type(noToken.field, 'hi');
    press(noToken.field, 'Enter');
    await settle();
    expect(api.sendChatMessage).toHaveBeenCalledTimes(1);
  });

  it('holds a soft warning and confirms it with force under the same id', async () => {
    const view = mount();
    api.sendChatMessage
      .mockResolvedValueOnce({ soft_warn: true, hint: '', client_msg_id: 'x' })
      .mockResolvedValueOnce({ soft_warn: true, hint: '다시 확인해 주세요' })
      .mockResolvedValueOnce(message(5));
    type(view.field, '음');
    press(view.field, 'Enter');
    await settle();
    expect(view.getByText('전송이 보류되었습니다.')).toBeTruthy();
    expect(sendButton(view)).toBeNull();
    const id = lastDraft().client_msg_id;

    // Enter resends without force; editing does not leave the warning.
    type(view.field, '음!');
    press(view.field, 'Enter');
    await settle();
    expect(lastDraft()).toMatchObject({ client_msg_id: id, content: '음!' });
    expect(lastDraft().force).toBeUndefined();
    expect(view.getByText('다시 확인해 주세요')).toBeTruthy();

    fireEvent.click(view.getByRole('button', { name: '그래도 전송' }));
    await settle();
    expect(lastDraft()).toMatchObject({ client_msg_id: id, force: true });
    expect(view.props.onSent).toHaveBeenCalledTimes(1);
    expect(sendButton(view)).not.toBeNull();
  });

  it.each<[string, ApiError, string, boolean]>([
    ['a rate limit offers a retry', new ApiError('chat_rate_limited', { status: 429, code: 'chat_rate_limited', retryAfter: 7 }),
      '메시지를 너무 빠르게 보내고 있어요. 7초 후 다시 시도해주세요.', true],
    ['a block is final', new ApiError('blocked', { status: 400, code: 'blocked' }),
      '차단 관계인 회원에게는 메시지를 보낼 수 없어요.', false],
  ])('%s', async (_name, error, text, retry) => {
    api.sendChatMessage.mockRejectedValueOnce(error);
    const view = mount();
    type(view.field, 'hi');
    press(view.field, 'Enter');
    await settle();
    expect(view.getByRole('alert').textContent).toBe(text);
    expect(view.queryByRole('button', { name: '재시도' }) !== null).toBe(retry);
    expect(sendButton(view) !== null).toBe(!retry);
  });

  it('tells a group room screen that the member lost the room', async () => {
    api.sendChatMessage.mockRejectedValueOnce(new ApiError('not_room_member', { status: 403, code: 'not_room_member' }));
    const view = mount();
    type(view.field, 'hi');
    press(view.field, 'Enter');
    await settle();
    expect(view.props.onNotMember).toHaveBeenCalledTimes(1);
    expect(view.getByRole('alert').textContent).toBe('참여할 수 없는 채팅방이에요.');
  });
});

describe('counter and send button', () => {
  it.each<[string, string, string | null, boolean, boolean]>([
    ['spaces only', '    ', null, false, false],
    ['799', 'a'.repeat(799), null, false, true],
    ['800, trimmed', ` ${'a'.repeat(800)} `, '800/1000', false, true],
    ['1000', 'a'.repeat(1000), '1000/1000', false, true],
    ['1001', 'a'.repeat(1001), '1001/1000', true, false],
  ])('%s', (_name, text, counter, over, enabled) => {
    const view = mount();
    type(view.field, text);
    const shown = view.container.querySelector('.composer__counter');
    expect(shown?.textContent ?? null).toBe(counter);
    expect(shown?.classList.contains('composer__counter--over') ?? false).toBe(over);
    expect(sendButton(view)!.disabled).toBe(!enabled);
  });
});

describe('keys', () => {
  it('sends on Enter, not on Shift+Enter, and not while an input method composes', async () => {
    api.sendChatMessage.mockResolvedValue(message(1));
    const { field } = mount();
    type(field, '한글');
    expect(press(field, 'Enter', { shiftKey: true })).toBe(true); // default: a line break
    expect(press(field, 'Enter', { isComposing: true })).toBe(true);
    expect(press(field, 'Enter', { keyCode: 229 })).toBe(true);
    fireEvent.compositionStart(field);
    press(field, 'Enter');
    await settle();
    expect(api.sendChatMessage).not.toHaveBeenCalled();

    fireEvent.compositionEnd(field);
    expect(press(field, 'Enter')).toBe(false);
    await settle();
    expect(api.sendChatMessage).toHaveBeenCalledTimes(1);
  });
});

describe('a press on the send button while a syllable composes', () => {
  // What the web view reports when the press arrives: with fcitx5 the input method's commit is
  // inserted first; with ibus the composing syllable is deleted and never inserted again.
  it.each([
    ['committed first', ['insertCompositionText:사랑', 'deleteCompositionText:사', 'insertFromComposition:사랑']],
    ['deleted and lost', ['insertCompositionText:사랑', 'deleteCompositionText:사']],
  ])('%s: sends the text as shown, once', async (_name, steps) => {
    api.sendChatMessage.mockResolvedValue(message(1));
    const view = mount();
    const { field } = view;
    type(field, '사');
    fireEvent.compositionStart(field);
    for (const step of steps) {
      const [inputType, text] = step.split(':') as [string, string];
      field.value = text;
      field.setSelectionRange(text.length, text.length);
      fireEvent.input(field, { inputType, isComposing: true });
    }
    fireEvent.compositionEnd(field);
    const send = sendButton(view)!;
    fireEvent.mouseDown(send);
    fireEvent.click(send);
    await settle();
    expect(api.sendChatMessage.mock.calls.map(([, draft]) => draft.content)).toEqual(['사랑']);
  });
});

describe('mention picker', () => {
  it('asks once, 150 ms after the last keystroke, with the room only for group rooms', async () => {
    api.getChatMentionSuggestions.mockResolvedValue({ users: [가나] });
    const { field, getByRole } = mount();
    type(field, 'hi @');
    await wait(100);
    type(field, 'hi @가');
    await wait(100);
    type(field, 'hi @가나');
    await wait(149);
    expect(api.getChatMentionSuggestions).not.toHaveBeenCalled();
    await wait(1);
    expect(api.getChatMentionSuggestions.mock.calls).toEqual([['tok', '가나', 'group:1']]);
    expect(getByRole('listbox').textContent).toBe('가나');

    cleanup();
    const dm = mount({ roomId: 'dm:4' });
    type(dm.field, '@가');
    await wait(150);
    expect(api.getChatMentionSuggestions.mock.calls[1]).toEqual(['tok', '가', undefined]);
  });

  it.each([['an "@" alone', '@'], ['a letter before the "@"', 'mail@ga'], ['a space in the query', '@ga na']])(
    'asks nothing for %s',
    async (_name, text) => {
      const { field } = mount();
      type(field, text);
      await wait(500);
      expect(api.getChatMentionSuggestions).not.toHaveBeenCalled();
    },
  );

  it('drops a reply that a later keystroke made stale', async () => {
    const first = deferred<MentionSuggestions>();
    const second = deferred<MentionSuggestions>();
    api.getChatMentionSuggestions.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { field, queryByRole } = mount();
    type(field, '@가');
    await wait(150);
    type(field, '@가람');
    await wait(150);
    first.resolve({ users: [가나] });
    await settle();
    expect(queryByRole('listbox')).toBeNull();
    second.resolve({ users: [가람] });
    await settle();
    expect(queryByRole('listbox')!.textContent).toBe('가람');
  });

  it('drops a reply in flight when the mention context goes away, and closes on an empty reply', async () => {
    const pending = deferred<MentionSuggestions>();
    api.getChatMentionSuggestions.mockReturnValueOnce(pending.promise).mockResolvedValueOnce({ users: [가나] });
    const { field, queryByRole } = mount();
    type(field, '@가');
    await wait(150);
    type(field, '@가 ');
    pending.resolve({ users: [가나] });
    await settle();
    expect(queryByRole('listbox')).toBeNull();

    type(field, '@가');
    await wait(150);
    expect(queryByRole('listbox')).not.toBeNull();
    api.getChatMentionSuggestions.mockResolvedValueOnce({ users: [] });
    type(field, '@가x');
    await wait(150);
    expect(queryByRole('listbox')).toBeNull();
  });

  it('moves the highlight with wrapping, picks with Enter and closes with Escape only for itself', async () => {
    const users = [가나, 가람, { userId: 'u3', nickname: '가온' }];
    api.getChatMentionSuggestions.mockResolvedValue({ users });
    const onDocumentKey = vi.fn();
    const onDocumentEscape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onDocumentKey();
    };
    document.addEventListener('keydown', onDocumentEscape);
    const { field, getByRole, queryByRole } = mount();
    const highlighted = () => getByRole('option', { selected: true }).textContent;

    type(field, '안녕 @가');
    await wait(150);
    expect(highlighted()).toBe('가나');
    press(field, 'ArrowUp');
    expect(highlighted()).toBe('가온');
    press(field, 'ArrowDown');
    press(field, 'ArrowDown');
    expect(highlighted()).toBe('가람');

    press(field, 'Escape');
    expect(queryByRole('listbox')).toBeNull();
    expect(onDocumentKey).not.toHaveBeenCalled();
    // With the picker closed, Escape is the room screen's.
    press(field, 'Escape');
    expect(onDocumentKey).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', onDocumentEscape);

    type(field, '안녕 @가');
    await wait(150);
    press(field, 'ArrowDown');
    press(field, 'Enter');
    expect(field.value).toBe('안녕 @가람 ');
    expect(queryByRole('listbox')).toBeNull();
    await wait(20);
    expect(field.selectionStart).toBe('안녕 @가람 '.length);
    expect(api.sendChatMessage).not.toHaveBeenCalled();
  });

  it('sends picked members only while their mention stays in the text, once each', async () => {
    api.getChatMentionSuggestions.mockImplementation(async (_t, query) => ({
      users: [가나, 가람].filter((user) => user.nickname.startsWith(query)),
    }));
    api.sendChatMessage.mockResolvedValue(message(1));
    const { field, getByRole } = mount();
    const pick = async (text: string, nickname: string, how: 'Tab' | 'mouse') => {
      type(field, text);
      await wait(150);
      if (how === 'Tab') press(field, 'Tab');
      else fireEvent.mouseDown(getByRole('option', { name: nickname }));
    };

    await pick('@가나', '가나', 'Tab');
    await pick(`${field.value}@가람`, '가람', 'mouse');
    await pick(`${field.value}@가나`, '가나', 'Tab');
    expect(field.value).toBe('@가나 @가람 @가나 ');
    press(field, 'Enter');
    await settle();
    expect(lastDraft().mentions).toEqual([가나, 가람]);

    await pick('@가나', '가나', 'Tab');
    await pick(`${field.value}@가람`, '가람', 'Tab');
    type(field, '@가 @가람 hi'); // the first mention edited away
    press(field, 'Enter');
    await settle();
    expect(lastDraft().mentions).toEqual([가람]);

    await pick('@가나', '가나', 'Tab');
    type(field, '가나 님');
    press(field, 'Enter');
    await settle();
    expect(lastDraft().mentions).toBeUndefined();
  });

  it('looks members up when a composition ends, with the event wiring of the shell\'s web view', async () => {
    // The web view's elements have no oncomposition… properties, and it marks every input event of
    // a composition as composing, the final one included.
    const hidden = ['oncompositionstart', 'oncompositionend'].map((name) => {
      const descriptor = Object.getOwnPropertyDescriptor(HTMLElement.prototype, name);
      delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
      return [name, descriptor] as const;
    });
    try {
      api.getChatMentionSuggestions.mockResolvedValue({ users: [가나] });
      const { field } = mount();
      const composeInput = (text: string) => {
        field.value = text;
        field.setSelectionRange(text.length, text.length);
        fireEvent.input(field, { isComposing: true });
      };
      type(field, '@');
      field.dispatchEvent(new CompositionEvent('compositionstart', { data: '' }));
      composeInput('@ㄱ');
      composeInput('@가');
      await wait(500);
      expect(api.getChatMentionSuggestions).not.toHaveBeenCalled();
      composeInput('@가');
      field.dispatchEvent(new CompositionEvent('compositionend', { data: '가' }));
      await wait(150);
      expect(api.getChatMentionSuggestions.mock.calls).toEqual([['tok', '가', 'group:1']]);
      // Enter ends the composition first; the Enter that follows picks the member.
      expect(press(field, 'Enter')).toBe(false);
      expect(field.value).toBe('@가나 ');
    } finally {
      for (const [name, descriptor] of hidden) {
        if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
      }
    }
  });

  it('stops asking once the composer is gone', async () => {
    const { field, unmount } = mount();
    type(field, '@가');
    unmount();
    await wait(500);
    expect(api.getChatMentionSuggestions).not.toHaveBeenCalled();
  });
});

describe('reply bar', () => {
  it.each<[string, Partial<ChatMessage>, string]>([
    ['its text', { content: '원문' }, '하나에게 답장 원문'],
    ['a video', { content: '', media: [{ type: 'video', path: 'v' }] }, '하나에게 답장 동영상'],
    ['an image', { content: '', media: [{ path: 'i' }] }, '하나에게 답장 사진'],
    ['nothing', { content: '' }, '하나에게 답장'],
  ])('shows the target with %s', (_name, fields, text) => {
    const { container } = mount({ replyTarget: message(4, fields) });
    expect(container.querySelector('.composer__reply-text')!.textContent).toBe(text);
  });

  it('is cleared by its button, sends the reply summary and goes when the target goes', async () => {
    api.sendChatMessage.mockResolvedValue(message(9));
    const target = message(4, { content: '원문' });
    const view = mount({ replyTarget: target });
    fireEvent.click(view.getByRole('button', { name: '답장 취소' }));
    expect(view.props.onClearReply).toHaveBeenCalledTimes(1);

    type(view.field, '답');
    press(view.field, 'Enter');
    await settle();
    expect(lastDraft().reply_to).toMatchObject({ seq: 4, excerpt: '원문', has_media: false, media_kind: null });
    expect(vi.mocked(view.props.onSent).mock.calls[0]![0].reply_to).toMatchObject({ seq: 4 });

    (document.activeElement as HTMLElement | null)?.blur();
    view.rerender(<Composer {...view.props} replyTarget={null} />);
    expect(view.container.querySelector('.composer__reply')).toBeNull();
    view.rerender(<Composer {...view.props} replyTarget={message(6)} />);
    expect(document.activeElement).toBe(view.field);
  });
});

describe('attachments seam', () => {
  function attachmentsOf(list: Partial<ComposerAttachments>) {
    const controller: ComposerAttachments = {
      count: 1,
      upload: vi.fn(() => Promise.resolve({ media: [{ path: 'p/1.jpg', width: 4, height: 3, blur: '' }], sent: ['a1'] })),
      removeSent: vi.fn(),
      ...list,
    };
    const hosts: Parameters<UseAttachments>[0][] = [];
    const useAttachments: UseAttachments = (host) => {
      hosts.push(host);
      return controller;
    };
    return { controller, hosts, useAttachments };
  }

  it('sends an attachment without text and drops exactly the sent ones', async () => {
    api.sendChatMessage.mockResolvedValue(message(2));
    const { controller, hosts, useAttachments } = attachmentsOf({});
    const view = mount({ useAttachments });
    type(view.field, '   ');
    expect(sendButton(view)!.disabled).toBe(false);
    press(view.field, 'Enter');
    expect(hosts.at(-1)!.sending).toBe(true);
    await settle();
    expect(lastDraft()).toMatchObject({ content: '', media: [{ path: 'p/1.jpg' }] });
    expect(controller.removeSent).toHaveBeenCalledWith(['a1']);
    expect(hosts.at(-1)!.sending).toBe(false);
  });

  it('reports a failed upload with a retry and a lost room', async () => {
    const { useAttachments } = attachmentsOf({
      upload: () => Promise.reject(new ApiError('not_room_member', { status: 403, code: 'not_room_member' })),
    });
    const view = mount({ useAttachments });
    type(view.field, 'hi');
    press(view.field, 'Enter');
    await settle();
    expect(api.sendChatMessage).not.toHaveBeenCalled();
    expect(view.props.onNotMember).toHaveBeenCalledTimes(1);
    expect(view.getByRole('alert').textContent).toBe('not_room_member');
    expect(view.getByRole('button', { name: '재시도' })).toBeTruthy();
  });

  it('shows an intake refusal without a retry until the next edit', async () => {
    const { hosts, useAttachments } = attachmentsOf({ count: 0 });
    const view = mount({ useAttachments });
    act(() => hosts.at(-1)!.reportIntakeFailure('사진은 최대 5장까지 첨부할 수 있어요'));
    expect(view.getByRole('alert').textContent).toBe('사진은 최대 5장까지 첨부할 수 있어요');
    expect(view.queryByRole('button', { name: '재시도' })).toBeNull();
    type(view.field, 'a');
    expect(view.queryByRole('alert')).toBeNull();
  });
});

describe('text field height', () => {
  it('follows the content up to 120 px, then scrolls, also on a window resize', () => {
    const { field } = mount();
    let content = 60;
    Object.defineProperty(field, 'scrollHeight', { configurable: true, get: () => content });
    type(field, '한 줄\n두 줄\n세 줄');
    expect([field.style.height, field.style.overflowY]).toEqual(['60px', 'hidden']);
    content = 300;
    type(field, `${field.value}\n…`);
    expect([field.style.height, field.style.overflowY]).toEqual(['120px', 'auto']);
    content = 40;
    fireEvent(window, new Event('resize'));
    expect([field.style.height, field.style.overflowY]).toEqual(['40px', 'hidden']);
  });
});
