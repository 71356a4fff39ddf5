import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { MemoryStorage } from '../../services/memoryStorage.fixture';
import type { MessageDraft, SendMessageAnswer, MentionSuggestions } from '../../services/wire';
import { Composer, PICTURES_NOT_KEPT_TEXT, type ComposerProps } from '../composer/Composer';
import type { ComposerApi } from '../composer/sendPipeline';
import { message } from '../testMessages';
import { createDraftStore, DRAFTS_KEY, type DraftStore } from './draftStore';
import { DRAFT_WRITE_MS } from './useRoomDraft';

const profile = { user_id: 'me', nickname: '나', avatar_url: null };
let storage: MemoryStorage;
let store: DraftStore;
let api: ComposerApi & { sendChatMessage: ReturnType<typeof vi.fn> };

beforeEach(() => {
  vi.useFakeTimers();
  storage = new MemoryStorage();
  store = createDraftStore(storage);
  api = {
    sendChatMessage: vi.fn<(token: string, draft: MessageDraft) => Promise<SendMessageAnswer>>(),
    getChatMentionSuggestions: vi.fn<(token: string, query: string) => Promise<MentionSuggestions>>(),
  };
});

afterEach(() => {
  cleanup();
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
    onRestoreReply: vi.fn(),
    api,
    draftStore: store,
    ...overrides,
  };
  const view = render(<Composer {...props} />);
  return { ...view, props, field: view.getByLabelText('메시지 입력') as HTMLTextAreaElement };
}

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function type(field: HTMLTextAreaElement, text: string) {
  field.value = text;
  field.setSelectionRange(text.length, text.length);
  fireEvent.input(field);
}

/** What a restart would find. */
const kept = (room = 'group:1') => createDraftStore(storage).get('me', room);

describe('composer drafts', () => {
  it('writes at most every 500 ms while typing, and at once when the page goes or the room is left', async () => {
    const { field, unmount } = mount();
    type(field, '안');
    await wait(DRAFT_WRITE_MS / 2);
    type(field, '안녕');
    expect(kept()).toBeNull();
    await wait(DRAFT_WRITE_MS / 2);
    expect(kept()!.text).toBe('안녕');
    expect(storage.writes).toBe(1);

    type(field, '안녕하');
    window.dispatchEvent(new Event('pagehide'));
    expect(kept()!.text).toBe('안녕하');

    type(field, '안녕하세요');
    unmount();
    expect(kept()!.text).toBe('안녕하세요');
    const writes = storage.writes;
    await wait(DRAFT_WRITE_MS * 2);
    expect(storage.writes).toBe(writes);
  });

  it('brings a left draft back with its reply, mentions and the caret at its end; sending clears it', async () => {
    const reply = message(9, { content: '내일 몇 시?' });
    store.put('me', 'group:1', {
      text: '@가나 열 시요',
      replyTo: reply,
      mentions: [{ userId: 'u1', nickname: '가나' }],
      hadPictures: true,
    });
    const { field, props, getByRole, queryByText, rerender } = mount();
    expect(field.value).toBe('@가나 열 시요');
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(field.value.length);
    expect(vi.mocked(props.onRestoreReply!).mock.calls[0]![0]).toMatchObject({ seq: 9, content: '내일 몇 시?' });
    expect(getByRole('status').textContent).toBe(PICTURES_NOT_KEPT_TEXT);

    rerender(<Composer {...props} replyTarget={vi.mocked(props.onRestoreReply!).mock.calls[0]![0]} />);
    api.sendChatMessage.mockResolvedValueOnce(message(10));
    fireEvent.keyDown(field, { key: 'Enter' });
    await wait(0);
    const sent = api.sendChatMessage.mock.calls[0]![1] as MessageDraft;
    expect(sent.mentions).toEqual([{ userId: 'u1', nickname: '가나' }]);
    expect(sent.reply_to).toMatchObject({ seq: 9 });
    expect(kept()).toBeNull();
    // The host drops the reply target of a sent message.
    rerender(<Composer {...props} replyTarget={null} />);
    expect(queryByText(PICTURES_NOT_KEPT_TEXT)).toBeNull();
    await wait(DRAFT_WRITE_MS);
    expect(kept()).toBeNull();
  });

  it('keeps nothing for a member without a profile, and nothing a logout came after', async () => {
    const anonymous = mount({ profile: null });
    type(anonymous.field, '누구 글?');
    await wait(DRAFT_WRITE_MS);
    expect(storage.values.get(DRAFTS_KEY)).toBeUndefined();
    cleanup();

    const { field, unmount } = mount();
    type(field, '로그아웃 직전');
    store.clearAll();
    unmount();
    await wait(DRAFT_WRITE_MS);
    expect(kept()).toBeNull();
  });
});
