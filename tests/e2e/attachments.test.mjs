// Image attachments in the real shell: a member picks two images in the composer (one a 3000 × 2000
// PNG), sends them, and the other member sees them as thumbnails and opens the full image.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { newProfile, waitFor } from './harness.mjs';
import { ChatService, SERVICE_ORIGIN, signedInSession, startKeyring } from './chat_support.mjs';

// Two pictures made here: a PNG drawing of 3000 × 2000 (larger than the first size step) and a
// smaller JPEG photo that keeps its size.
function makeImages() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-attach-'));
  const png = join(dir, 'drawing.png');
  const jpeg = join(dir, 'photo.jpg');
  execFileSync('convert', [
    '-size', '3000x2000', '-depth', '8', "gradient:#ff8a00-#2a1b8f",
    '-fill', 'white', '-draw', 'circle 1500,1000 1500,1400',
    '-fill', '#22aa44', '-draw', 'rectangle 200,200 900,700',
    '-attenuate', '0.15', '+noise', 'Uniform', `PNG24:${png}`,
  ]);
  execFileSync('convert', ['-size', '1200x900', '-seed', '3', 'plasma:fractal', '-quality', '90', jpeg]);
  return { png, jpeg };
}

// Width and height from a JPEG's first start-of-frame segment.
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'not a JPEG');
  let at = 2;
  while (at + 9 < bytes.length) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + length;
  }
  throw new Error('no frame header in the JPEG');
}

// Opens the room from the chat list by its name.
async function openRoom(session, name) {
  await waitFor(
    () =>
      session.execute(
        `const row = [...document.querySelectorAll('.lm-list-row')]
           .find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
         if (!row) return false;
         row.querySelector('.lm-list-row__btn').click();
         return true;`,
        [name],
      ),
    { timeout: 30000, what: `the room "${name}" in the chat list` },
  );
  await waitFor(() => session.execute("return !!document.querySelector('.composer textarea')"), {
    timeout: 20000,
    what: 'the room screen with its composer',
  });
}

// Images in the message list that finished loading, in document order.
const LOADED_IMAGES = `return [...document.querySelectorAll('.message-media__image')]
  .filter((img) => img.complete && img.naturalWidth > 0)
  .map((img) => ({ w: img.naturalWidth, h: img.naturalHeight }));`;

test('two images picked in the composer reach the other member as thumbnails and full images', async () => {
  const images = makeImages();
  assert.ok(statSync(images.png).size <= 10 * 1024 * 1024, 'the PNG must stay within the intake limit');
  const service = await ChatService.start({ demo: false });
  let session;
  let keyring;
  try {
    const reader = await service.member('사진받는이');
    const { user_id: senderId } = await service.ticket('사진보내는이');
    const room = await service.group('사진 모임', [senderId, reader.userId]);
    await service.post(reader.userId, room, '사진 보내줘요');

    // The sender picks both files through the composer's file input, as the file chooser would.
    keyring = await startKeyring();
    ({ session } = await signedInSession(newProfile(), service, '사진보내는이'));
    await openRoom(session, '사진 모임');
    const found = await session.driver.request('POST', `/session/${session.id}/element`, {
      using: 'css selector',
      value: '.composer input[type=file]',
    });
    const input = Object.values(found.value)[0];
    await session.driver.request('POST', `/session/${session.id}/element/${input}/value`, {
      text: `${images.png}\n${images.jpeg}`,
    });
    const previews = await waitFor(
      () =>
        session.execute(`const shown = [...document.querySelectorAll('.composer__preview-img')]
          .filter((img) => img.complete && img.naturalWidth > 0);
          return shown.length === 2 && shown.map((img) => img.alt);`),
      { timeout: 60000, what: 'two previews in the composer' },
    );
    assert.deepEqual(previews, ['첨부 미리보기 1', '첨부 미리보기 2']);
    await session.execute("document.querySelector('.composer button[aria-label=\"전송\"]').click()");
    await waitFor(() => session.execute("return document.querySelectorAll('.composer__preview').length === 0"), {
      timeout: 60000,
      what: 'the previews to clear after sending',
    });
    const hint = await session.execute("return document.querySelector('.composer [role=alert]')?.textContent ?? null");
    assert.equal(hint, null);
    await session.close();
    session = undefined;
    await keyring.stop();
    keyring = undefined;

    // What the service stored: two JPEGs, the PNG scaled to 2400 × 1600, the photo as it was.
    const page = await reader.call('GET', '/chat/messages', { query: { room_id: room, limit: 10 } });
    const sent = page.items.find((m) => m.sender_id === senderId);
    assert.ok(sent, 'the message is in the room');
    assert.equal(sent.content, '');
    assert.deepEqual(
      sent.media.map(({ width, height, blur, type }) => ({ width, height, blur, type })),
      [
        { width: 2400, height: 1600, blur: '', type: undefined },
        { width: 1200, height: 900, blur: '', type: undefined },
      ],
    );
    const signed = await reader.call('POST', '/chat/media/sign', { body: { paths: sent.media.map((m) => m.path), room_id: room } });
    for (const [i, url] of signed.urls.entries()) {
      const bytes = Buffer.from(await (await fetch(url)).arrayBuffer());
      assert.deepEqual(jpegSize(bytes), { width: sent.media[i].width, height: sent.media[i].height });
    }

    // The other member, in the shell: thumbnails in the list, then the full image.
    keyring = await startKeyring();
    ({ session } = await signedInSession(newProfile(), service, '사진받는이'));
    await openRoom(session, '사진 모임');
    const thumbs = await waitFor(() => session.execute(LOADED_IMAGES).then((shown) => shown.length === 2 && shown), {
      timeout: 30000,
      what: 'two thumbnails in the message list',
    });
    // Thumbnails are the service's small variants, not the full pictures.
    for (const t of thumbs) assert.ok(Math.max(t.w, t.h) <= 320, JSON.stringify(thumbs));
    await session.execute("document.querySelector('.message-media__image-button').click()");
    const full = await waitFor(
      () =>
        session.execute(`const img = document.querySelector('[role=dialog] img');
          return !!img && img.complete && img.naturalWidth > 0 && { w: img.naturalWidth, h: img.naturalHeight, src: img.currentSrc };`),
      { timeout: 30000, what: 'the full image in the viewer' },
    );
    assert.deepEqual([full.w, full.h], [2400, 1600]);
    assert.ok(full.src.startsWith(SERVICE_ORIGIN), full.src);
  } finally {
    if (session) await session.close();
    await keyring?.stop();
    await service.stop();
  }
});
