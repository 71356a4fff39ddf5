import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../services/ApiError';
import type { MessageDraft } from '../../services/wire';
import { message } from '../testMessages';
import { AttachmentError } from '../attachments/prepareImage';
import { canSend, completeSentMessage, runSendPipeline, type ComposerApi, type SendRequest } from './sendPipeline';

const profile = { user_id: 'me', nickname: '나', avatar_url: 'https://a/me.png' };
const NOW = Date.parse('2024-03-05T03:00:00.000Z');

function request(api: ComposerApi, fields: Partial<SendRequest> = {}): SendRequest {
  return {
    api,
    token: 't',
    roomKey: 'group:7',
    profile,
    text: '안녕 @가나',
    clientMsgId: 'cid-1',
    chosenMentions: [{ userId: 'u9', nickname: '가나' }],
    replyTarget: null,
    force: false,
    upload: null,
    now: () => NOW,
    ...fields,
  };
}

function apiAnswering(answer: unknown) {
  const sendChatMessage = vi.fn<(token: string, draft: MessageDraft) => Promise<never>>(() =>
    answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer as never),
  );
  return { sendChatMessage, getChatMentionSuggestions: vi.fn() } as unknown as ComposerApi & {
    sendChatMessage: typeof sendChatMessage;
  };
}

describe('canSend', () => {
  it.each<[string, string, number, boolean]>([
    ['spaces only', '   ', 0, false],
    ['spaces with an attachment', '   ', 1, true],
    ['exactly 1000 after trimming', ` ${'a'.repeat(1000)} `, 0, true],
    ['1001', 'a'.repeat(1001), 0, false],
    ['1001 even with an attachment', 'a'.repeat(1001), 1, false],
  ])('%s', (_name, input, attachments, expected) => {
    expect(canSend(input, attachments, 'idle')).toBe(expected);
  });

  it('never while sending', () => {
    expect(canSend('hi', 0, 'sending')).toBe(false);
    expect(canSend('hi', 0, 'soft_warn')).toBe(true);
  });
});

describe('runSendPipeline', () => {
  it('sends the draft fields, leaving out what is empty and the open chat\'s room', async () => {
    const api = apiAnswering({ seq: 5 });
    await runSendPipeline(request(api, { roomKey: 'global', chosenMentions: [], text: 'hi' }));
    expect(api.sendChatMessage).toHaveBeenCalledWith('t', { content: 'hi', client_msg_id: 'cid-1' });

    const target = message(3, { content: 'x'.repeat(90), media: [{ type: 'video', path: 'v' }] });
    await runSendPipeline(request(api, { replyTarget: target, force: true }));
    expect(api.sendChatMessage.mock.calls[1]![1]).toEqual({
      content: '안녕 @가나',
      client_msg_id: 'cid-1',
      mentions: [{ userId: 'u9', nickname: '가나' }],
      reply_to: { seq: 3, sender_id: 'u1', sender_nickname: '하나', excerpt: 'x'.repeat(80), has_media: true, media_kind: 'video' },
      force: true,
      room_id: 'group:7',
    });
  });

  it('completes a bare acknowledgement, reading a numeric text seq', async () => {
    const api = apiAnswering({ seq: '42', id: 'm42' });
    const result = await runSendPipeline(request(api));
    expect(result).toEqual({
      kind: 'sent',
      sentAttachments: [],
      message: {
        id: 'm42',
        seq: 42,
        room_id: 'group:7',
        sender_id: 'me',
        sender_nickname: '나',
        sender_avatar_url: 'https://a/me.png',
        content: '안녕 @가나',
        media: [],
        mentions: [{ userId: 'u9', nickname: '가나' }],
        reply_to: null,
        created_at: '2024-03-05T03:00:00.000Z',
        client_msg_id: 'cid-1',
        sender_level: null,
        sender_title: null,
        sender_weekly_badge: null,
      },
    });
  });

  it('keeps what the acknowledgement carries, reactions only when typed right', () => {
    const ack = message(9, { sender_avatar_url: null, reaction_count: 0, reacted: 'no' as unknown as boolean });
    const done = completeSentMessage(ack, {
      clientMsgId: 'x', roomKey: 'dm:1', profile, content: 'other', media: [], mentions: [], replyTo: null, now: () => NOW,
    });
    expect(done).toMatchObject({ id: 'm9', content: 'message 9', sender_avatar_url: null, reaction_count: 0 });
    expect('reacted' in done).toBe(false);
  });

  it.each([['4.5'], [''], [undefined]])('hands on an acknowledgement with seq %j unchanged', async (seq) => {
    const ack = { seq, id: 'z' };
    const result = await runSendPipeline(request(apiAnswering(ack)));
    expect(result.kind === 'sent' && result.message).toBe(ack);
  });

  it('turns a held-back send into its hint, with a fallback text', async () => {
    expect(await runSendPipeline(request(apiAnswering({ soft_warn: true, hint: '욕설이 포함됐어요' })))).toEqual({
      kind: 'soft_warn',
      hint: '욕설이 포함됐어요',
    });
    expect(await runSendPipeline(request(apiAnswering({ soft_warn: true, hint: '' })))).toEqual({
      kind: 'soft_warn',
      hint: '전송이 보류되었습니다.',
    });
    // Only an exact true holds a message back.
    expect((await runSendPipeline(request(apiAnswering({ soft_warn: 'true', seq: 1 })))).kind).toBe('sent');
  });

  it('puts the uploaded media into the message and reports which attachments went', async () => {
    const api = apiAnswering({ seq: 8 });
    const media = [{ path: 'p/1.jpg', width: 10, height: 20, blur: '' }];
    const upload = vi.fn(() => Promise.resolve({ media, sent: ['a1'] }));
    const result = await runSendPipeline(request(api, { upload, text: '', chosenMentions: [] }));
    expect(upload).toHaveBeenCalledWith('t');
    expect(api.sendChatMessage.mock.calls[0]![1]).toMatchObject({ content: '', media });
    expect(result).toMatchObject({ kind: 'sent', sentAttachments: ['a1'], message: { media } });
  });

  it.each<[string, unknown, string, boolean]>([
    ['its message', new AttachmentError('사진 업로드 실패(500)'), '사진 업로드 실패(500)', false],
    ['never a transport\'s text', new Error('Could not connect to 127.0.0.1: Connection refused'), '사진 업로드에 실패했어요. 잠시 후 다시 시도해주세요.', false],
    ['the fallback text', new Error(''), '사진 업로드에 실패했어요. 잠시 후 다시 시도해주세요.', false],
    ['a lost room', new ApiError('not_room_member', { status: 403, code: 'not_room_member' }), 'not_room_member', true],
  ])('stops before sending when the upload fails, with %s', async (_name, error, hint, notMember) => {
    const api = apiAnswering({ seq: 1 });
    const result = await runSendPipeline(request(api, { upload: () => Promise.reject(error) }));
    expect(result).toMatchObject({ kind: 'upload_failed', hint, notMember });
    expect(api.sendChatMessage).not.toHaveBeenCalled();
  });

  it('classifies a refused send and marks a lost room', async () => {
    const refusal = new ApiError('not_room_member', { status: 403, code: 'not_room_member' });
    expect(await runSendPipeline(request(apiAnswering(refusal)))).toMatchObject({
      kind: 'failed',
      classification: { kind: 'validation', text: '참여할 수 없는 채팅방이에요.' },
      notMember: true,
    });
  });
});
