import { describe, expect, it } from 'vitest';
import { newMessagesAnnouncement, roomEntryAnnouncement } from './roomAnnouncements';
import { SYSTEM_SENDER_ID } from '../../engine/systemMessage';
import { message } from '../../engine/testMessages';
import { useTimeZone } from '../../engine/testTimeZone';

useTimeZone('Asia/Seoul', 9);

const AT = '2024-03-05T13:05:00+09:00';
const from = (seq: number, sender_id: string, content: string) =>
  message(seq, { sender_id, sender_nickname: sender_id === 'u2' ? '달빛' : '별', content, created_at: AT });

describe('room announcements', () => {
  it.each([
    ['global', '전체 채팅', '전체 채팅'],
    ['group', '개발자 모임', '개발자 모임 채팅방'],
    ['dm', '달빛', '달빛님과의 1:1 채팅'],
  ] as const)('entering a %s room says its name', (kind, title, expected) => {
    expect(roomEntryAnnouncement(kind, title)).toBe(expected);
  });

  it.each([
    ['one new message of another', [from(3, 'u2', '안녕')], '새 메시지, 달빛, 안녕, 오후 1:05'],
    ['several: the count and the newest', [from(4, 'u3', '둘째'), from(3, 'u2', '첫째')], '새 메시지 2개, 별, 둘째, 오후 1:05'],
    ['own and already held messages only', [from(2, 'u2', 'old'), from(5, 'me', 'mine')], null],
    [
      'a system notice of a group room',
      [message(3, { sender_id: SYSTEM_SENDER_ID, content: '별님이 들어왔어요', created_at: AT })],
      '새 메시지, 시스템 메시지, 별님이 들어왔어요',
    ],
  ])('%s', (_name, batch, expected) => {
    expect(newMessagesAnnouncement(batch, [from(1, 'u2', 'a'), from(2, 'u2', 'b')], 'me', false)).toBe(expected);
  });
});
