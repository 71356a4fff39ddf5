import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { ApiError } from '../../services/ApiError';
import type { MemberProfile, MessageDraft, SendMessageAnswer } from '../../services/wire';
import { Composer } from '../composer/Composer';
import { drafts } from '../drafts/useRoomDraft';
import { Outbox, PENDING_TEXT, type OutboxItem } from './Outbox';
import { OutboxContext, useOutbox, useRoomOutbox } from './OutboxContext';
import { PendingMessages } from './PendingMessages';
import type { UseAttachments } from '../composer/attachments';

const profile = { user_id: 'me', nickname: '나', avatar_url: null } as MemberProfile;
const REFUSED = 'Could not connect to 127.0.0.1: Connection refused';

function Room() {
  const outbox = useOutbox();
  const items = useRoomOutbox(outbox, 'group:1');
  return <PendingMessages outbox={outbox} items={items} />;
}

/** One picture in the composer; its upload cannot reach the storage while the service is down. */
function onePicture(up: { value: boolean }) {
  const removed: string[] = [];
  const useAttachments: UseAttachments = () => ({
    count: removed.length === 0 ? 1 : 0,
    upload: async () => {
      if (!up.value) throw new TypeError('Load failed');
      return { media: [{ path: 'p/now', width: 1, height: 1, blur: '' }], sent: ['a1'] };
    },
    queued: async () => ({ pictures: [{ bytes: new ArrayBuffer(3), width: 4, height: 5 }], sent: ['a1'] }),
    removeSent: (sent) => removed.push(...sent),
  });
  return { useAttachments, removed };
}

function mount(options: { useAttachments?: (up: { value: boolean }) => UseAttachments } = {}) {
  let saved: readonly OutboxItem[] = [];
  const up = { value: false };
  const useAttachments = options.useAttachments?.(up);
  const sendChatMessage = vi.fn(async (_token: string, draft: MessageDraft): Promise<SendMessageAnswer> => {
    if (!up.value) throw new ApiError(REFUSED);
    return { seq: 7, content: draft.content, client_msg_id: draft.client_msg_id } as unknown as SendMessageAnswer;
  });
  const api = { sendChatMessage, getChatMentionSuggestions: vi.fn() };
  const outbox = new Outbox({
    api,
    store: { outbox: () => saved, saveOutbox: async (items) => void (saved = items) },
    token: 'tok',
    profile,
    upload: async (_token, images) => images.map((image, i) => ({ path: `p/later-${i}`, width: image.width, height: image.height, blur: '' })),
  });
  const onSent = vi.fn();
  const view = render(
    <OutboxContext.Provider value={outbox}>
      <Room />
      <Composer roomId="group:1" token="tok" profile={profile} replyTarget={null} onSent={onSent} onClearReply={vi.fn()} api={api} {...(useAttachments ? { useAttachments } : {})} />
    </OutboxContext.Provider>,
  );
  const field = view.getByLabelText('메시지 입력') as HTMLTextAreaElement;
  const send = async (text: string) => {
    field.value = text;
    fireEvent.input(field);
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  };
  return { view, field, outbox, up, sendChatMessage, send };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  drafts.clearAll();
  vi.useRealTimers();
});

describe('sending while the service cannot be reached', () => {
  it('shows the message as pending, never the transport text, and sends the queue in order later', async () => {
    const t = mount();
    await t.send('첫 번째');
    expect(t.field.value).toBe('');
    expect(t.view.getByText('첫 번째')).toBeTruthy();
    expect(t.view.getByText(PENDING_TEXT)).toBeTruthy();
    expect(t.view.container.textContent).not.toContain('Could not connect');

    // Behind a waiting message, a new one waits too instead of overtaking it.
    await t.send('두 번째');
    expect(t.view.getAllByText(PENDING_TEXT)).toHaveLength(2);
    const tried = t.sendChatMessage.mock.calls.length;

    t.up.value = true;
    await act(async () => {
      await t.outbox.flush();
    });
    const sentIds = t.sendChatMessage.mock.calls.slice(tried).map(([, draft]) => [draft.content, draft.client_msg_id]);
    expect(sentIds.map(([content]) => content)).toEqual(['첫 번째', '두 번째']);
    // The id of the first attempt is the one sent later.
    expect(sentIds[0]![1]).toBe(t.sendChatMessage.mock.calls[0]![1].client_msg_id);
    expect(t.view.queryByText(PENDING_TEXT)).toBeNull();
  });

  it('keeps a picture with its message, takes it out of the composer, and sends it with the message later', async () => {
    let attached: ReturnType<typeof onePicture> | null = null;
    const t = mount({
      useAttachments: (up) => {
        attached = onePicture(up);
        return attached.useAttachments;
      },
    });
    await t.send('사진 보내요');
    expect(t.view.getByText('사진 1장')).toBeTruthy();
    expect(t.view.getByText(PENDING_TEXT)).toBeTruthy();
    expect(attached!.removed).toEqual(['a1']);
    expect(t.outbox.items()[0]?.pictures?.map((p) => p.bytes.byteLength)).toEqual([3]);

    t.up.value = true;
    await act(async () => {
      await t.outbox.flush();
    });
    const [, draft] = t.sendChatMessage.mock.calls.at(-1)!;
    expect(draft.content).toBe('사진 보내요');
    expect(draft.media).toEqual([{ path: 'p/later-0', width: 4, height: 5, blur: '' }]);
    expect(t.view.queryByText(PENDING_TEXT)).toBeNull();
  });

  it('the member can take a pending message back', async () => {
    const t = mount();
    await t.send('보내지 마');
    fireEvent.click(t.view.getByRole('button', { name: '취소' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(t.view.queryByText('보내지 마')).toBeNull();
    expect(t.outbox.items()).toEqual([]);
  });
});
