import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { ChatMessage, MediaRef, MemberProfile, SendMessageAnswer } from '../../services/wire';
import {
  MAX_OUTBOX_ITEMS,
  MAX_OUTBOX_PICTURE_BYTES,
  MAX_OUTBOX_PICTURE_TOTAL_BYTES,
  type QueuedPicture,
} from '../../services/cache/cacheRecords';
import { AttachmentError } from '../attachments/prepareImage';
import type { UploadImage } from '../attachments/uploadImages';
import { Outbox, PICTURES_FAILED_TEXT, type OutboxItem, type OutboxStore } from './Outbox';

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
  // The storage: unreachable while the service is down; `refuseUpload` answers with a refusal.
  const uploads: number[][] = [];
  const storage = { refuseUpload: null as Error | null, hold: null as Promise<void> | null };
  const upload = vi.fn(async (_token: string, images: readonly UploadImage[]): Promise<MediaRef[]> => {
    if (storage.hold) await storage.hold;
    if (!service.up) throw new TypeError('Load failed');
    if (storage.refuseUpload) throw storage.refuseUpload;
    uploads.push(images.map((image) => image.bytes.size));
    return images.map((image, i) => ({ path: `p/${uploads.length}-${i}`, width: image.width, height: image.height, blur: '' }));
  });
  const outbox = new Outbox({ api: { sendChatMessage }, store, token: 'tok', profile: me, upload });
  const sent: ChatMessage[] = [];
  outbox.onSent((message) => sent.push(message));
  return { outbox, service, storage, upload, uploads, sendChatMessage, sent, saved: () => saved };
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

describe('Outbox with pictures', () => {
  const picture = (bytes: number): QueuedPicture => ({ bytes: new ArrayBuffer(bytes), width: 10, height: 20 });
  const withPictures = (n: number, ...sizes: number[]): OutboxItem => ({ ...item(n), pictures: sizes.map(picture) });

  it('uploads the pictures when the connection is back, then sends each message once, in order, with its media', async () => {
    const t = setUp();
    await t.outbox.add(item(1));
    await t.outbox.add(withPictures(2, 100, 200));
    await t.outbox.add(item(3));
    await t.outbox.flush();
    expect(t.uploads).toEqual([]);
    t.service.up = true;
    await t.outbox.flush();
    await t.outbox.flush();
    expect(t.service.stored).toEqual(['c1', 'c2', 'c3']);
    expect(t.uploads).toEqual([[100, 200]]);
    const sentBody = t.sendChatMessage.mock.calls[t.sendChatMessage.mock.calls.length - 2]![1] as unknown as { media: MediaRef[] };
    expect(sentBody.media.map((m) => m.path)).toEqual(['p/1-0', 'p/1-1']);
    expect(t.sent.map((m) => m.media?.length ?? 0)).toEqual([0, 2, 0]);
    expect(t.saved()).toEqual([]);
  });

  it('keeps a message whose pictures could not reach the storage; a refusal is shown and stops nothing behind it', async () => {
    const t = setUp();
    await t.outbox.add(withPictures(1, 100));
    await t.outbox.add(item(2));
    await t.outbox.flush();
    expect(t.saved().map((i) => i.failure)).toEqual([undefined, undefined]);
    t.service.up = true;
    t.storage.refuseUpload = new AttachmentError('사진 업로드 실패(413)');
    await t.outbox.flush();
    expect(t.saved().map((i) => [i.clientMsgId, i.failure])).toEqual([['c1', '사진 업로드 실패(413)']]);
    expect(t.service.stored).toEqual(['c2']);
    // A refusal without a text of its own shows ours.
    await t.outbox.add(withPictures(3, 100));
    t.storage.refuseUpload = new ApiError('', { status: 500 });
    await t.outbox.flush();
    expect(t.saved().find((i) => i.clientMsgId === 'c3')?.failure).toBe(PICTURES_FAILED_TEXT);
  });

  it('a message cancelled while its pictures upload is never sent', async () => {
    const t = setUp();
    await t.outbox.add(withPictures(1, 100));
    t.service.up = true;
    let release: () => void = () => undefined;
    t.storage.hold = new Promise((resolve) => (release = resolve));
    const flushing = t.outbox.flush();
    await vi.advanceTimersByTimeAsync(0);
    await t.outbox.cancel('c1');
    release();
    await flushing;
    expect(t.sendChatMessage).not.toHaveBeenCalled();
    expect(t.saved()).toEqual([]);
  });

  const overBounds: [string, (t: ReturnType<typeof setUp>) => Promise<OutboxItem>][] = [
    ['six pictures', async () => withPictures(1, 1, 1, 1, 1, 1, 1)],
    ['a picture past its size', async () => withPictures(1, MAX_OUTBOX_PICTURE_BYTES + 1)],
    [
      'pictures past the total',
      async (t) => {
        const each = MAX_OUTBOX_PICTURE_BYTES;
        for (let n = 0; (n + 1) * each <= MAX_OUTBOX_PICTURE_TOTAL_BYTES; n++) expect(await t.outbox.add(withPictures(100 + n, each))).toBe(true);
        return withPictures(1, each);
      },
    ],
    [
      'one message too many',
      async (t) => {
        for (let n = 0; n < MAX_OUTBOX_ITEMS; n++) await t.outbox.add(item(100 + n));
        return item(1);
      },
    ],
  ];
  it.each(overBounds)('refuses %s rather than keep an outbox that would not read back', async (_name, make) => {
    const t = setUp();
    const next = await make(t);
    const before = t.saved().length;
    expect(await t.outbox.add(next)).toBe(false);
    expect(t.saved()).toHaveLength(before);
  });
});
