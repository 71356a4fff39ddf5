// Korean typed the way members type it: through a real input method (ibus with ibus-hangul, fcitx5
// with fcitx5-hangul) fed by real X key events, in the real shell. One program start per input
// method: the composer cases (Enter while a syllable composes, Enter twice quickly, the send
// button while composing, Shift+Enter, Backspace inside a syllable), the mention picker, and the
// quick switcher with initial consonants, each checked against what the service stored.
import { describe, test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { newProfile, waitFor, x11 } from './harness.mjs';
import { ChatService, signedInSession, startKeyring } from './chat_support.mjs';
import { nameHasOwner, Screen } from './journey_support.mjs';

const MOON = '달빛산책';
const WEEKEND = '주말 모임';

// Starts an input-method daemon for a profile; stop() ends it.
function startDaemon(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => (errors = (errors + d).slice(-4000)));
  return {
    child,
    errors: () => errors,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await waitFor(() => child.exitCode !== null, { what: `${command} to stop` }).catch(() => child.kill('SIGKILL'));
    },
  };
}

const METHODS = [
  {
    name: 'ibus-hangul',
    module: 'ibus',
    // ibus-hangul starts in Latin letters; Shift+Space turns Hangul on.
    toggle: 'shift+space',
    async start(profile) {
      // The daemon writes its address under the profile's configuration folder, where the
      // program's input module looks for it.
      const daemon = startDaemon('ibus-daemon', ['--xim', '--panel', 'disable', '--replace'], profile.env);
      const env = profile.env;
      await waitFor(
        async () => {
          if (daemon.child.exitCode !== null) throw new Error(`ibus-daemon exited: ${daemon.errors()}`);
          await execIn(env, 'ibus', 'engine', 'hangul');
          return (await execIn(env, 'ibus', 'engine')) === 'hangul';
        },
        { timeout: 30000, what: 'ibus with the hangul engine' },
      );
      return daemon;
    },
  },
  {
    name: 'fcitx5-hangul',
    module: 'fcitx',
    // The profile's group holds the US keyboard and Hangul; Ctrl+Space switches between them.
    toggle: 'ctrl+space',
    async start(profile) {
      const dir = join(profile.config, 'fcitx5');
      mkdirSync(dir, { recursive: true });
      writeFileSync(
        join(dir, 'profile'),
        '[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=hangul\n\n' +
          '[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\nName=hangul\nLayout=\n\n' +
          '[GroupOrder]\n0=Default\n',
      );
      const daemon = startDaemon('fcitx5', ['-r', '--disable=wayland,waylandim,kimpanel,notificationitem,clipboard'], profile.env);
      await waitFor(
        async () => {
          if (daemon.child.exitCode !== null) throw new Error(`fcitx5 exited: ${daemon.errors()}`);
          return nameHasOwner('org.fcitx.Fcitx5');
        },
        { timeout: 30000, what: 'fcitx5 on the session bus' },
      );
      return daemon;
    },
  },
];

async function execIn(env, command, ...args) {
  const { execFile } = await import('node:child_process');
  return new Promise((resolve, reject) =>
    execFile(command, args, { env, encoding: 'utf8', timeout: 10000 }, (error, stdout) =>
      error ? reject(error) : resolve(stdout.trim()),
    ),
  );
}

let service;

before(async () => {
  service = await ChatService.start({ demo: false });
});

after(async () => {
  await service?.stop();
});

for (const method of METHODS) {
  describe(`Korean through ${method.name}`, () => {
    let keyring;
    let daemon;
    let session;
    let screen;
    let peer;
    let moon;
    let room;
    let weekend;
    const me = `${method.module}회원`;

    before(async () => {
      // A keyring of its own: the member of the other input method must not be found signed in.
      keyring = await startKeyring();
      const profile = newProfile();
      profile.env = { ...profile.env, GTK_IM_MODULE: method.module, XMODIFIERS: `@im=${method.module}` };
      daemon = await method.start(profile);
      const { user_id: myId } = await service.ticket(me);
      peer = await service.member(`${method.module}동료`);
      moon = await service.member(MOON);
      room = await service.group(`${method.name} 시험방`, [myId, peer.userId, moon.userId]);
      weekend = await service.group(WEEKEND, [myId, peer.userId]);
      ({ session } = await signedInSession(profile, service, me));
      screen = new Screen(session);
      await screen.waitShown('.lm-list-row', 'the chat list', 60000);
      await screen.openRoom(`${method.name} 시험방`);
    });

    after(async () => {
      await session?.close();
      await daemon?.stop();
      await keyring?.stop();
    });

    const field = () =>
      screen.execute(`const f = document.activeElement;
        return f && 'value' in f ? { value: f.value, cls: f.className } : null;`);

    /** Real key presses on the program's window. */
    async function keys(...names) {
      await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
      for (const name of names) await x11('xdotool', 'key', '--delay', '40', name);
    }

    async function focus(css) {
      await screen.execute('document.querySelector(arguments[0]).focus()', [css]);
      await waitFor(async () => (await field())?.cls.includes(css.slice(1)), { what: `${css} focused` });
    }

    /** Switches the focused field's input to Hangul (typing ㄱ proves it), leaving it as it was. */
    async function hangul() {
      const before = (await field()).value;
      for (let attempt = 0; attempt < 3; attempt++) {
        await keys('r');
        const typed = await waitFor(async () => {
          const now = (await field()).value;
          return now !== before ? now : null;
        }, { what: 'a typed key' });
        await keys('BackSpace');
        await waitFor(async () => (await field()).value === before, { what: 'the probe key gone' });
        if (typed === before + 'ㄱ') return;
        await keys(method.toggle);
      }
      throw new Error(`${method.name} did not switch to Hangul`);
    }

    const mine = async (key) => {
      const page = await peer.call('GET', '/chat/messages', { query: { room_id: key, limit: 50 } });
      return page.items.filter((m) => m.sender_nickname === me);
    };

    /** Waits until the service holds `count` messages of the member in a room; gives them. */
    const storedMine = (key, count) =>
      waitFor(async () => {
        const items = await mine(key);
        return items.length >= count ? items : null;
      }, { timeout: 15000, what: `${count} stored messages` });

    const composerEmpty = () =>
      waitFor(async () => (await screen.execute("return document.querySelector('.composer__field').value")) === '', {
        what: 'an empty composer',
      });

    test('composer: Enter while composing, Enter twice, the send button while composing, Shift+Enter, Backspace', async () => {
      await focus('.composer__field');
      await hangul();

      await keys('d', 'k', 's', 's', 'u', 'd', 'Return'); // 안녕, 녕 still composing
      await storedMine(room, 1);
      await composerEmpty();

      await x11('xdotool', 'windowactivate', '--sync', await screen.windowId());
      await x11('xdotool', 'key', '--delay', '40', 'g', 'k', 's', 'r', 'm', 'f');
      await x11('xdotool', 'key', '--delay', '5', 'Return', 'Return'); // 한글, twice at once
      await storedMine(room, 2);
      await composerEmpty();

      await keys('t', 'k', 'f', 'k', 'd'); // 사랑, 랑 still composing
      await screen.pointerClick('.composer__send');
      await storedMine(room, 3);
      await composerEmpty();

      await focus('.composer__field');
      await keys('r', 'k', 'shift+Return', 's', 'k', 'Return'); // 가 / 나
      await storedMine(room, 4);

      await keys('e', 'k', 'f', 'BackSpace', 'Return'); // 달, then Backspace takes the ㄹ off: 다
      const stored = await storedMine(room, 5);
      assert.deepEqual(
        stored.map((m) => m.content),
        ['안녕', '한글', '사랑', '가\n나', '다'],
      );
      await composerEmpty();
    });

    test('the mention picker finds 달빛산책 from a composed syllable and the message carries the mention', async () => {
      await focus('.composer__field');
      await hangul();
      await keys('at', 'e', 'k', 'f', 'q', 'l', 'c'); // @달빛
      const options = () => screen.texts('.composer__mentions [role=option]');
      await waitFor(async () => (await options()).includes(MOON), { timeout: 15000, what: 'the picker with 달빛산책' });
      await keys('Return');
      await waitFor(async () => (await field()).value === `@${MOON} `, { what: 'the chosen member in the text' });
      await keys('Return');
      const stored = await storedMine(room, 6);
      const sent = stored.at(-1);
      assert.equal(sent.content, `@${MOON}`);
      assert.deepEqual(
        sent.mentions.map((m) => [m.userId, m.nickname]),
        [[moon.userId, MOON]],
      );
    });

    test('the quick switcher finds the room by ㅈㅁ typed through the input method', async () => {
      await keys('ctrl+k');
      await waitFor(async () => (await field())?.cls.includes('lm-switcher__field'), { what: 'the switcher' });
      await hangul();
      await keys('w', 'a'); // ㅈㅁ, ㅁ still composing
      const options = () => screen.texts('.lm-switcher [role=option] .lm-switcher__name');
      await waitFor(async () => JSON.stringify(await options()) === JSON.stringify([WEEKEND]), { what: 'only the room ㅈㅁ' });
      await keys('Return');
      await waitFor(async () => (await screen.textOf('.lm-chat-header__title')) === WEEKEND, { what: 'the room ㅈㅁ open' });
      await focus('.composer__field');
      await hangul();
      await keys('d', 'k', 's', 's', 'u', 'd', 'Return');
      const stored = await storedMine(weekend, 1);
      assert.deepEqual(
        stored.map((m) => m.content),
        ['안녕'],
      );
    });
  });
}
