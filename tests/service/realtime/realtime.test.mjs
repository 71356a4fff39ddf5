// The unmodified realtime client library against the running service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { RealtimeClient } from '@supabase/realtime-js';
import { startService } from './service.mjs';

let svc;
const clients = [];

before(async () => {
  svc = await startService();
});

after(async () => {
  for (const c of clients) {
    c.removeAllChannels();
    c.disconnect();
  }
  await svc.stop();
});

function connect(token) {
  const client = new RealtimeClient(svc.realtimeUrl, { params: { apikey: 'test-publishable-key', eventsPerSecond: 5 } });
  clients.push(client);
  return client.setAuth(token).then(() => client);
}

// Subscribes and records every status and broadcast the channel reports.
function watch(client, topic) {
  const seen = { statuses: [], events: [] };
  const waiters = [];
  const notify = () => {
    for (const w of [...waiters]) {
      if (w.test()) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    }
  };
  const channel = client.channel(topic, { config: { private: true, broadcast: { self: false } } });
  for (const event of ['new_message', 'reaction', 'message_moderated']) {
    channel.on('broadcast', { event }, (msg) => {
      seen.events.push(msg);
      notify();
    });
  }
  channel.subscribe((status) => {
    seen.statuses.push(status);
    notify();
  });
  seen.until = (test, what, ms = 8000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}: ${JSON.stringify(seen.statuses)}`)), ms);
      const w = { test, resolve: () => { clearTimeout(timer); resolve(); } };
      if (test()) w.resolve();
      else waiters.push(w);
    });
  seen.channel = channel;
  return seen;
}

const count = (arr, value) => arr.filter((s) => s === value).length;

test('joins the open chat, receives new_message sent by another member', async () => {
  const alice = await svc.signIn('앨리스');
  const bob = await svc.signIn('밥먹는밥');
  const seen = watch(await connect(alice.realtimeToken), 'chat:global');
  await seen.until(() => seen.statuses.includes('SUBSCRIBED'), 'SUBSCRIBED');

  const sent = await svc.api(bob.jwt, 'POST', '/chat/messages', { client_msg_id: 'rt-1', content: '안녕하세요' });
  assert.equal(sent.status, 200);
  await seen.until(() => seen.events.some((e) => e.event === 'new_message'), 'new_message');
  const msg = seen.events.find((e) => e.event === 'new_message');
  assert.equal(msg.type, 'broadcast');
  assert.equal(msg.payload.seq, sent.body.seq);
  assert.equal(msg.payload.room_id, 'global');
});

test('a group member reaches SUBSCRIBED on the group topic; an outsider gets CHANNEL_ERROR', async () => {
  const member = await svc.signIn('모임원');
  const outsider = await svc.signIn('외부인');
  const group = await svc.admin('POST', '/groups', { name: '테스트 모임', members: [member.userId] });
  const topic = `chat:${group.body.roomId}`;

  const inside = watch(await connect(member.realtimeToken), topic);
  const outside = watch(await connect(outsider.realtimeToken), topic);
  await inside.until(() => inside.statuses.includes('SUBSCRIBED'), 'member SUBSCRIBED');
  await outside.until(() => outside.statuses.includes('CHANNEL_ERROR'), 'outsider CHANNEL_ERROR');
  assert.ok(!outside.statuses.includes('SUBSCRIBED'));

  // Only the member hears the group's messages.
  await svc.admin('POST', '/messages', { sender_id: member.userId, room_id: group.body.roomId, content: '모임 공지' });
  await inside.until(() => inside.events.length === 1, 'group new_message');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(outside.events.length, 0);
});

test('a forged or missing access token is refused', async () => {
  const client = new RealtimeClient(svc.realtimeUrl, { params: { apikey: 'test-publishable-key' } });
  clients.push(client);
  await client.setAuth('not-a-token');
  const seen = watch(client, 'chat:global');
  await seen.until(() => seen.statuses.includes('CHANNEL_ERROR'), 'CHANNEL_ERROR');
  assert.ok(!seen.statuses.includes('SUBSCRIBED'));
});

test('reaction and message_moderated reach the room topic', async () => {
  const carol = await svc.signIn('캐롤');
  const dave = await svc.signIn('데이브');
  const seen = watch(await connect(carol.realtimeToken), 'chat:global');
  await seen.until(() => seen.statuses.includes('SUBSCRIBED'), 'SUBSCRIBED');
  const sent = await svc.api(dave.jwt, 'POST', '/chat/messages', { client_msg_id: 'rt-2', content: '좋아요 눌러 주세요' });
  const liked = await svc.api(carol.jwt, 'POST', `/chat/messages/${sent.body.id}/reaction`);
  assert.deepEqual(liked.body, { count: 1, reacted: true });
  await seen.until(() => seen.events.some((e) => e.event === 'reaction'), 'reaction');
  const reaction = seen.events.find((e) => e.event === 'reaction');
  assert.deepEqual(reaction.payload, { message_id: sent.body.id, count: 1 });

  await svc.admin('POST', `/messages/${sent.body.id}/moderate`, { reason: 'spam' });
  await seen.until(() => seen.events.some((e) => e.event === 'message_moderated'), 'message_moderated');
  const moderated = seen.events.find((e) => e.event === 'message_moderated');
  assert.deepEqual(moderated.payload, { seq: sent.body.seq, id: sent.body.id, reason: 'spam' });
});

test('after the admin drops every connection the client reconnects, re-joins and still hears the room', async () => {
  const erin = await svc.signIn('에린');
  const frank = await svc.signIn('프랭크');
  const seen = watch(await connect(erin.realtimeToken), 'chat:global');
  await seen.until(() => seen.statuses.includes('SUBSCRIBED'), 'SUBSCRIBED');

  const dropped = await svc.admin('POST', '/realtime/drop');
  assert.ok(dropped.body.dropped >= 1);
  await seen.until(() => count(seen.statuses, 'SUBSCRIBED') >= 2, 'second SUBSCRIBED', 15000);

  const before = seen.events.length;
  await svc.api(frank.jwt, 'POST', '/chat/messages', { client_msg_id: 'rt-3', content: '다시 연결됐나요?' });
  await seen.until(() => seen.events.length > before, 'new_message after reconnect');
});

test('with a configured publishable key, a socket with another key is turned away', async () => {
  const keyed = await startService({ LUMORA_REALTIME_KEY: 'the-right-key' });
  try {
    const member = await keyed.signIn('열쇠');
    const opened = [];
    for (const apikey of ['a-wrong-key', 'the-right-key']) {
      const client = new RealtimeClient(keyed.realtimeUrl, { params: { apikey } });
      await client.setAuth(member.realtimeToken);
      const statuses = [];
      const channel = client.channel('chat:global', { config: { private: true } });
      channel.subscribe((s) => statuses.push(s));
      // The refused key gets 2 s to show a wrong SUBSCRIBED; the right one up to 8 s to succeed.
      const deadline = Date.now() + (apikey === 'the-right-key' ? 8000 : 2000);
      while (!statuses.includes('SUBSCRIBED') && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      opened.push(statuses.includes('SUBSCRIBED'));
      client.removeAllChannels();
      client.disconnect();
    }
    assert.deepEqual(opened, [false, true]);
  } finally {
    await keyed.stop();
  }
});
