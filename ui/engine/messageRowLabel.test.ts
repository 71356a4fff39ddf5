import { describe, expect, it } from 'vitest';
import { messageRowLabel, type MessageRowLabelInput } from './messageRowLabel';
import { SYSTEM_SENDER_ID } from './systemMessage';
import { message } from './testMessages';
import { useTimeZone } from './testTimeZone';

useTimeZone('Asia/Seoul', 9);

const AT_1305 = '2024-03-05T13:05:00+09:00';

function input(overrides: Partial<MessageRowLabelInput> = {}): MessageRowLabelInput {
  return {
    message: message(7, { sender_nickname: '달빛', content: '안녕하세요', created_at: AT_1305 }),
    own: false,
    system: false,
    readMode: 'count',
    readCount: undefined,
    anchor: false,
    dateText: '',
    ...overrides,
  };
}

describe('messageRowLabel', () => {
  it('reads every part of a full row in reading order', () => {
    const full = input({
      anchor: true,
      dateText: '오늘',
      readCount: 3,
      message: message(7, {
        sender_nickname: '달빛',
        content: '  사진 봐요 ',
        created_at: AT_1305,
        media: [{ path: 'a.jpg' }, { path: 'b.jpg' }, { type: 'video', path: 'c.mp4' }],
        reply_to: { seq: 2, sender_nickname: '별', excerpt: '어디야?' } as never,
        reaction_count: 2,
        reacted: true,
      }),
    });
    expect(messageRowLabel(full)).toBe(
      '여기까지 읽었어요, 오늘, 달빛, 사진 봐요, 사진 2장, 동영상 1개, 오후 1:05, 읽음 3명, 별에게 답장: 어디야?, 좋아요 2명, 나도 누름',
    );
  });

  it.each<[string, Partial<MessageRowLabelInput>, string]>([
    ['a plain message of another member', {}, '달빛, 안녕하세요, 오후 1:05'],
    ['the member\'s own message', { own: true }, '내 메시지, 안녕하세요, 오후 1:05'],
    ['own DM message not read yet', { own: true, readMode: 'dm' }, '내 메시지, 안녕하세요, 오후 1:05, 상대가 아직 읽지 않음'],
    ['own DM message already read', { own: true, readMode: 'dm', readCount: 1 }, '내 메시지, 안녕하세요, 오후 1:05'],
    ['nobody has read it', { readCount: 0 }, '달빛, 안녕하세요, 오후 1:05'],
    [
      'pictures only, expired',
      { message: message(7, { sender_nickname: '달빛', content: '', created_at: AT_1305, media: [{ path: 'a' }], media_expired: true }) },
      '달빛, 보관 기간이 지난 미디어, 오후 1:05',
    ],
    [
      'a reply to a picture, a heart of others',
      {
        message: message(7, {
          sender_nickname: '달빛',
          content: '좋네',
          created_at: AT_1305,
          reply_to: { seq: 1, sender_nickname: '별', excerpt: '', has_media: true } as never,
          reaction_count: 1,
        }),
      },
      '달빛, 좋네, 오후 1:05, 별에게 답장: 사진, 좋아요 1명',
    ],
    [
      'a system chip',
      { system: true, dateText: '어제', message: message(7, { sender_id: SYSTEM_SENDER_ID, content: '별님이 들어왔어요' }) },
      '어제, 시스템 메시지, 별님이 들어왔어요',
    ],
  ])('%s', (_name, overrides, expected) => {
    expect(messageRowLabel(input(overrides))).toBe(expected);
  });
});
