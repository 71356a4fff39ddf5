// The media viewers in the real shell: the demo clip really plays through the web view's media
// stack, a group room offers no download while a DM does, and a picture is saved through the
// native save dialog and copied to the system clipboard. Every viewer is opened from a room's
// message list.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, waitFor, x11 } from './harness.mjs';
import { ChatDesk } from './chat_support.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const GROUP = '주말 등산 모임';
const DM_PEER = '달빛산책';

let service;
let desk;
let session;
let member;
let groupKey;
let picture; // { path, url, bytes } of the picture posted into the group
let clip; // storage path of the demo clip

async function element(css) {
  const res = await session.driver.request('POST', `/session/${session.id}/element`, { using: 'css selector', value: css });
  return res.value[ELEMENT];
}

async function click(id) {
  await session.driver.request('POST', `/session/${session.id}/element/${id}/click`, {});
}

const shown = (css) => session.execute('return !!document.querySelector(arguments[0])', [css]);
const textOf = (css) => session.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);

/** Back to the chat list (when in a room), then into the room whose row starts with that title. */
async function openRoom(title) {
  if (await shown('.lm-chatroom')) {
    await click(await element('.lm-chat-back'));
    await waitFor(async () => !(await shown('.lm-chatroom')), { what: 'the chat list' });
  }
  const row = await waitFor(
    () =>
      session.execute(
        "return [...document.querySelectorAll('.lm-list-row__btn')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith(arguments[0])) ?? null",
        [title],
      ),
    { timeout: 20000, what: `the row of ${title}` },
  );
  await click(row[ELEMENT]);
  await waitFor(() => shown('.lm-chatroom .message-list'), { timeout: 15000, what: `the room ${title}` });
}

/** Presses the newest video of the room and waits for the player's video element. */
async function playNewestVideo() {
  const buttons = '.lm-chatroom button.message-media__video';
  await waitFor(() => shown(buttons), { timeout: 15000, what: 'the video still in the list' });
  const newest = await session.execute(`const all = document.querySelectorAll(arguments[0]); return all[all.length - 1];`, [buttons]);
  assert.equal(await session.execute('return arguments[0].getAttribute("aria-label")', [newest]), '동영상 재생, 0:04');
  await click(newest[ELEMENT]);
  await waitFor(() => shown('.lm-video-player video'), { timeout: 15000, what: 'the video element' });
}

/** The player's video and how it stands, with what a right-click would do to it. */
const videoFacts = () =>
  session.execute(`
    const video = document.querySelector('.lm-video-player video');
    if (!video) return null;
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
    video.dispatchEvent(menu);
    return {
      time: video.currentTime,
      width: video.videoWidth,
      height: video.videoHeight,
      error: video.error ? video.error.code : null,
      controls: video.controls,
      controlsList: video.getAttribute('controlslist'),
      menuCancelled: menu.defaultPrevented,
      alert: document.querySelector('.lm-video-player [role="alert"]')?.textContent ?? null,
    };`);

/** Waits until playback has moved on twice: the clip really plays, it is not a still. */
async function assertPlays() {
  const first = await waitFor(
    async () => {
      const facts = await videoFacts();
      if (facts?.alert) throw new Error(`player shows: ${facts.alert}`);
      return facts && facts.time > 0.3 ? facts : null;
    },
    { timeout: 20000, what: 'playback to start' },
  );
  const later = await waitFor(
    async () => {
      const facts = await videoFacts();
      return facts && facts.time > first.time ? facts : null;
    },
    { timeout: 10000, what: 'playback to advance' },
  );
  assert.equal(later.error, null);
  assert.deepEqual([later.width, later.height], [320, 240]);
  assert.equal(later.controls, true);
  return later;
}

async function closePlayer() {
  await click(await element('.lm-video-player__close'));
  await waitFor(async () => !(await shown('.lm-video-player')), { what: 'the player to close' });
}

/** The program's visible window other than the main one (the save dialog). */
async function dialogWindow() {
  const ids = (await x11('xdotool', 'search', '--onlyvisible', '--pid', String(session.pid)).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const name = await x11('xdotool', 'getwindowname', id).catch(() => '루모라');
    // The main window's title carries the unread count in front: "(3) 루모라".
    if (!/^(\(\S+\) )?루모라$/.test(name)) return id;
  }
  return null;
}

/** Width and height from a PNG file's header. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', 'a PNG file');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

before(async () => {
  desk = await ChatDesk.start();
  ({ service } = desk);
  member = await service.member('하늘바라기');

  // A demo picture of the open chat, posted into the group by the peer so it is the newest there.
  const open = await member.call('GET', '/chat/messages', { query: { limit: 50 } });
  const withPicture = open.items.find((m) => (m.media ?? []).some((x) => x.type !== 'video'));
  assert.ok(withPicture, 'a demo picture in the open chat');
  const path = withPicture.media.find((x) => x.type !== 'video').path;
  const rooms = await member.call('GET', '/chat/rooms');
  groupKey = rooms.groupRooms.find((r) => r.title === GROUP || r.name === GROUP)?.roomId;
  assert.ok(groupKey, 'the demo group');
  const groupPage = await member.call('GET', '/chat/messages', { query: { room_id: groupKey, limit: 50 } });
  const peer = groupPage.items.find((m) => m.sender_nickname === DM_PEER).sender_id;
  await service.post(peer, groupKey, '', { media: [{ path, width: 960, height: 720, blur: '' }] });
  const signed = await member.call('POST', '/chat/media/sign', { body: { paths: [path], room_id: groupKey } });
  picture = { path, url: signed.urls[0], bytes: Buffer.from(await (await fetch(signed.urls[0])).arrayBuffer()) };
  clip = groupPage.items.flatMap((m) => m.media ?? []).find((x) => x.type === 'video').path;
  assert.ok(picture.bytes.length > 1000);

  session = await desk.signIn('하늘바라기');
});

after(async () => {
  await desk?.stop();
});

test('a group video plays in the web view and offers no download', async () => {
  await openRoom(GROUP);
  await playNewestVideo();
  const facts = await assertPlays();
  assert.equal(facts.controlsList, 'nodownload');
  assert.equal(facts.menuCancelled, true, 'the context menu with its save entry is suppressed');
  assert.equal(await session.execute("return document.querySelector('.lm-video-player video').draggable"), false);
  await closePlayer();
});

test('a DM video plays and offers the download', async () => {
  await openRoom(DM_PEER);
  await playNewestVideo();
  const facts = await assertPlays();
  assert.equal(facts.controlsList, null);
  assert.equal(facts.menuCancelled, false, 'the web view keeps its own menu');
  await closePlayer();
});

// ---- Failures, saving and copying, all opened from the room's message list ----

async function pressKey(key) {
  await session.driver.request('POST', `/session/${session.id}/actions`, {
    actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
  await session.driver.request('DELETE', `/session/${session.id}/actions`);
}

/** How many addresses the room has had signed so far (the service logs one line per request). */
const signCalls = () => service.log.join('').split('\n').filter((line) => line.startsWith('POST /api/chat/media/sign ')).length;

test('the player shows the failure for a video the service refuses; a retry signs afresh, plays and resumes where it stopped', async () => {
  await openRoom(GROUP);
  // The media address of the clip answers 403 until the fault is cleared.
  const signed = await member.call('POST', '/chat/media/sign', { body: { paths: [clip], room_id: groupKey } });
  await service.admin('POST', '/faults', { path: new URL(signed.urls[0]).pathname, method: 'GET', status: 403 });
  try {
    const buttons = '.lm-chatroom button.message-media__video';
    await waitFor(() => shown(buttons), { timeout: 15000, what: 'the video still in the list' });
    await session.execute('const all = document.querySelectorAll(arguments[0]); all[all.length - 1].click();', [buttons]);
    await waitFor(async () => (await textOf('.lm-video-player [role="alert"] p')) === '동영상을 재생하지 못했어요.', {
      timeout: 20000,
      what: 'the failure of the refused address',
    });
  } finally {
    await service.admin('DELETE', '/faults');
  }
  const signedBefore = signCalls();
  await click(await element('.lm-video-player__retry'));
  await waitFor(() => shown('.lm-video-player video'), { timeout: 15000, what: 'the player after retry' });
  const playing = await waitFor(
    async () => {
      const facts = await videoFacts();
      return facts && facts.time > 1.5 ? facts : null;
    },
    { timeout: 20000, what: 'playback past 1.5 s' },
  );
  assert.ok(signCalls() > signedBefore, 'the retry signed the address afresh');

  // Playback breaks off: the next retry signs afresh and continues at the remembered position.
  await session.execute("document.querySelector('.lm-video-player video').dispatchEvent(new Event('error'))");
  await waitFor(() => shown('.lm-video-player__retry'), { what: 'the retry offer' });
  await click(await element('.lm-video-player__retry'));
  const resumedAt = await session.executeAsync(`
    const done = arguments[0];
    const started = Date.now();
    const look = () => {
      const video = document.querySelector('.lm-video-player video');
      if (video && video.currentTime > 0) return done(video.currentTime);
      if (Date.now() - started > 15000) return done(null);
      setTimeout(look, 10);
    };
    look();`);
  assert.ok(resumedAt !== null && resumedAt >= playing.time - 0.6, `resumed at ${resumedAt}, stopped near ${playing.time}`);
  await assertPlays();

  await pressKey('\uE00C');
  await waitFor(async () => !(await shown('.lm-video-player')), { what: 'Escape to close the player' });
  assert.ok(await shown('.lm-chatroom .message-list'), 'the room stays open behind the player');
});

/** Opens the newest picture of the open room (in the group, the one the peer posted). */
async function openNewestPicture() {
  const buttons = '.lm-chatroom button.message-media__image-button';
  await waitFor(() => shown(buttons), { timeout: 15000, what: 'the picture in the list' });
  // The room opens at the first unread message: the picture may sit below the fold.
  const newest = await session.execute(
    "const all = document.querySelectorAll(arguments[0]); const last = all[all.length - 1]; last.scrollIntoView({ block: 'center' }); return last;",
    [buttons],
  );
  await click(newest[ELEMENT]);
  await waitFor(() => shown('.lm-lightbox'), { what: 'the lightbox' });
  const src = await waitFor(() => session.execute("return document.querySelector('.lm-lightbox__img')?.src ?? null"), {
    what: 'the full picture',
  });
  assert.equal(decodeURIComponent(new URL(src).pathname), `/media/${picture.path}`, 'the full picture, not its thumbnail');
}

test('the lightbox saves the picture through the native save dialog: same bytes, suggested name', async () => {
  await openRoom(GROUP);
  const overflowBefore = await session.execute('return document.body.style.overflow');
  await openNewestPicture();
  // Once open: the page behind does not scroll and focus sits on the first button.
  await waitFor(async () => (await session.execute('return document.body.style.overflow')) === 'hidden', { what: 'the scroll lock' });
  await waitFor(async () => (await session.execute("return document.activeElement?.getAttribute('aria-label')")) === '닫기', {
    what: 'focus on the close button',
  });

  const dir = mkdtempSync(join(tmpdir(), 'lumora-saved-'));
  const started = new Date();
  const save = () => session.execute("return [...document.querySelectorAll('.lm-lightbox__action')].find((b) => b.textContent === '이미지 저장')");
  await click((await save())[ELEMENT]);
  const dialog = await waitFor(() => dialogWindow(), { timeout: 15000, what: 'the save dialog' });
  assert.equal(await session.execute('return arguments[0].disabled', [await save()]), true, 'busy while the dialog is open');
  await x11('xdotool', 'windowactivate', '--sync', dialog).catch(() => {});
  await sleep(500);
  // Keep the suggested name and put the folder in front of it.
  await x11('xdotool', 'key', '--clearmodifiers', 'Home');
  await x11('xdotool', 'type', '--delay', '20', `${dir}/`);
  await x11('xdotool', 'key', '--clearmodifiers', 'Return');

  await waitFor(async () => (await textOf('.lm-lightbox__note')) === '저장했어요', { timeout: 15000, what: 'the saved note' });
  const files = readdirSync(dir);
  assert.equal(files.length, 1, `one file: ${files}`);
  assert.match(files[0], /^lumora-\d{8}-\d{6}\.jpg$/);
  const pad = (n) => String(n).padStart(2, '0');
  const today = `${started.getFullYear()}${pad(started.getMonth() + 1)}${pad(started.getDate())}`;
  assert.ok(files[0].startsWith(`lumora-${today}-`), `${files[0]} carries today's local date`);
  assert.ok(readFileSync(join(dir, files[0])).equals(picture.bytes), 'the saved bytes are the picture, unchanged');
  assert.equal(await session.execute('return arguments[0].disabled', [await save()]), false);
  await waitFor(async () => !(await shown('.lm-lightbox__note')), { timeout: 6000, what: 'the note to go' });

  // Cancelling the dialog: no file and no note.
  await click((await save())[ELEMENT]);
  const again = await waitFor(() => dialogWindow(), { timeout: 15000, what: 'the save dialog again' });
  await x11('xdotool', 'windowactivate', '--sync', again).catch(() => {});
  await sleep(500);
  await x11('xdotool', 'key', '--clearmodifiers', 'Escape');
  await waitFor(async () => (await dialogWindow()) === null, { what: 'the dialog to close' });
  await waitFor(async () => session.execute('return arguments[0].disabled === false', [await save()]), { what: 'the save to end' });
  assert.equal(await shown('.lm-lightbox__note'), false);
  assert.equal(readdirSync(dir).length, 1);
  assert.ok(await shown('.lm-lightbox'), 'Escape in the dialog leaves the lightbox open');
  session.lightboxOverflowBefore = overflowBefore;
});

test('the lightbox copies the picture to the system clipboard as PNG, and closing gives the page back', async () => {
  if (!(await shown('.lm-lightbox'))) {
    await openRoom(GROUP);
    await openNewestPicture();
  }
  const copy = await waitFor(
    () => session.execute("return [...document.querySelectorAll('.lm-lightbox__action')].find((b) => b.textContent === '이미지 복사') ?? null"),
    { what: 'the copy action' },
  );
  await click(copy[ELEMENT]);
  await waitFor(async () => (await textOf('.lm-lightbox__note')) === '복사했어요', { timeout: 15000, what: 'the copied note' });

  // The toolkit serves the clipboard and re-encodes the picture: compare its size.
  const png = await new Promise((resolve, reject) =>
    execFile('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout),
    ),
  );
  assert.deepEqual(pngSize(png), [960, 720]);

  await click(await element('.lm-lightbox__close'));
  await waitFor(async () => !(await shown('.lm-lightbox')), { what: 'the lightbox to close' });
  assert.equal(await session.execute('return document.body.style.overflow'), session.lightboxOverflowBefore ?? '');
});
