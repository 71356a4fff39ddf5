import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, MemberProfile, SendMessageAnswer } from '../../services/wire';
import { Outbox, type OutboxItem, type OutboxStore } from './Outbox';

const me = { user_id: 'u1', nickname: '하늘', avatar_url: null } as MemberProfile;

function item(n: number, roomKey = 'global'): OutboxItem {
  return { clientMsgId: `c${n}`, roomKey, content: `글 ${n}`, mentions: [], replyTo: null, createdAt: n };
}

function setUp(initial: OutboxItem[] = []) {
  let saved: readonly OutboxItem[] = initial;
  const store: OutboxStore = {
    outbox: () => saved,
    saveOutbox: async (items) => {
      saved = items;
    },
  };
  // The service: refuses connections while down, stores each client id once.
  const service = { up: false, stored: [] as string[], refuse: null as ApiError | null, holdBack: '' };
  const sendChatMessage = vi.fn(async (_token: string, body: { content: string; client_msg_id: string; force?: boolean }) => {
    if (!service.up) throw new ApiError('Could not connect to 127.0.0.1: Connection refused');
    if (service.refuse) throw service.refuse;
    if (service.holdBack && !body.force) {
      return { soft_warn: true, hint: service.holdBack, client_msg_id: body.client_msg_id } as unknown as SendMessageAnswer;
    }
    if (!service.stored.includes(body.client_msg_id)) service.stored.push(body.client_msg_id);
    const seq = service.stored.indexOf(body.client_msg_id) + 1;
    return { seq, id: `m${seq}`, content: body.content, client_msg_id: body.client_msg_id } as unknown as SendMessageAnswer;
  });
  const outbox = new Outbox({ api: { sendChatMessage }, store, token: 'tok', profile: me });
  const sent: ChatMessage[] = [];
  outbox.onSent((message) => sent.push(message));
  return { outbox, service, sendChatMessage, sent, saved: () => saved };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('Outbox', () => {
  it('keeps waiting messages through a restart and sends them once, in order, when the service is back', async () => {
    const first = setUp();
    for (const n of [1, 2, 3]) await first.outbox.add(item(n));
    await first.outbox.flush();
    expect(first.service.stored).toEqual([]);
    first.outbox.stop();

    // A new program start reads the same store.
    const second = setUp([...first.saved()]);
    expect(second.outbox.items().map((i) => i.clientMsgId)).toEqual(['c1', 'c2', 'c3']);
    second.service.up = true;
    await Promise.all([second.outbox.flush(), second.outbox.flush()]);
    expect(second.service.stored).toEqual(['c1', 'c2', 'c3']);
    expect(second.sent.map((m) => [m.seq, m.sender_id, m.room_id])).toEqual([
      [1, 'u1', 'global'],
      [2, 'u1', 'global'],
      [3, 'u1', 'global'],
    ]);
    expect(second.saved()).toEqual([]);
    // Nothing is sent as confirmed on the member's behalf.
    expect(second.sendChatMessage.mock.calls.some(([, body]) => body.force === true)).toBe(false);
  });

  it('retries by itself after 1 s, doubling, while the service stays down', async () => {
    const t = setUp();
    await t.outbox.add(item(1));
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.sendChatMessage).toHaveBeenCalledTimes(2);
    t.service.up = true;
    await vi.advanceTimersByTimeAsync(4000);
    expect(t.service.stored).toEqual(['c1']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.sendChatMessage).toHaveBeenCalledTimes(3);
  });

  it('a refused message stays with a Korean text for the member to cancel; the rest still go', async () => {
    const t = setUp([item(1), item(2)]);
    t.service.up = true;
    t.service.refuse = new ApiError('content_too_long', { status: 400, code: 'content_too_long' });
    await t.outbox.flush();
    expect(t.outbox.items().map((i) => i.failure)).toEqual([
      '메시지는 최대 1000자까지 보낼 수 있어요.',
      '메시지는 최대 1000자까지 보낼 수 있어요.',
    ]);
    await t.outbox.cancel('c1');
    expect(t.outbox.items().map((i) => i.clientMsgId)).toEqual(['c2']);
    expect(t.saved().map((i) => i.clientMsgId)).toEqual(['c2']);
  });

  it('a held-back message is not sent unconfirmed: it stays with the service hint', async () => {
    const t = setUp([item(1)]);
    t.service.up = true;
    t.service.holdBack = '개인정보가 포함된 것 같아요.';
    await t.outbox.flush();
    expect(t.service.stored).toEqual([]);
    expect(t.outbox.items().map((i) => i.failure)).toEqual(['개인정보가 포함된 것 같아요.']);
  });

  it('a cancelled message is never sent', async () => {
    const t = setUp([item(1), item(2)]);
    await t.outbox.cancel('c1');
    t.service.up = true;
    await t.outbox.flush();
    expect(t.service.stored).toEqual(['c2']);
  });
});
