// Source text, for page scripts, of a message as the local cache keeps it: `message(room, seq)`.
export const cachedMessageSource = `const message = (room, seq) => ({
  id: crypto.randomUUID(), seq, room_id: room, sender_id: 'u' + (seq % 7), sender_nickname: '회원' + (seq % 7),
  sender_avatar_url: null, sender_level: 3, sender_title: null, sender_weekly_badge: null,
  content: seq + '번째 메시지: 이번 주말 등산 일정과 준비물을 확인해 주세요. 사진은 나중에 올릴게요.',
  media: [], mentions: [], reply_to: null, created_at: new Date(1797500000000 + seq * 60000).toISOString(),
  client_msg_id: crypto.randomUUID(), reaction_count: seq % 3,
});`;
