// The packages of this build (`cmake --build --preset default --target package`): the Debian
// package passes Debian's own checks and, unpacked into a root of its own, starts and signs in;
// with its folder read-only, as in a system install, it only announces a new version. The per-user
// archive installs under ~/.local, updates itself there, and uninstalls without a trace.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, test } from 'node:test';
import { Session, builtBinary, newProfile, programPids, sleep, waitFor } from './harness.mjs';
import { SERVICE_ORIGIN, signedInSession, startKeyring } from './chat_support.mjs';
import { Screen } from './journey_support.mjs';
import {
  buildDir, expectRestartedIntoNewRelease, makeFeed, olderBinary, removeScratch, scratchDir, served, serviceFor, versions,
} from './updates_support.mjs';

const ID = 'kr.lumora.desktopchat';
const ICON_SIZES = [16, 32, 48, 64, 128, 256, 512];
const packagesDir = join(buildDir, 'packages');

let keyring;
let newer;
let deb;
let archive;

before(async () => {
  ({ newer } = versions());
  deb = join(packagesDir, `lumora-chat_${newer}_amd64.deb`);
  archive = join(packagesDir, `lumora-chat-${newer}-linux-x86_64.tar.gz`);
  for (const file of [deb, archive]) assert.ok(existsSync(file), `${file} is made by the build's "package" target`);
  keyring = await startKeyring();
});

after(async () => {
  await keyring?.stop();
  removeScratch();
});

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  assert.equal(result.error, undefined, `${command}: ${result.error}`);
  return result;
}

function ok(command, args, options) {
  const result = run(command, args, options);
  assert.equal(result.status, 0, `${command} ${args.join(' ')}:\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

// Every file (not folder) under `dir`, relative to it.
function filesUnder(dir) {
  const found = [];
  const walk = (at) => {
    for (const entry of readdirSync(at, { withFileTypes: true })) {
      const path = join(at, entry.name);
      if (entry.isDirectory()) walk(path);
      else found.push(relative(dir, path));
    }
  };
  walk(dir);
  return found.sort();
}

// A program that stops its copies when the test ends.
function profileFor(t, options) {
  const profile = newProfile(options);
  t.after(async () => {
    for (const pid of await programPids(profile)) process.kill(pid, 'SIGTERM');
    await waitFor(async () => (await programPids(profile)).length === 0, { what: 'the program to end' }).catch(() => {});
  });
  return profile;
}

test('the Debian package: the stripped program under /usr with its entry, icons and metadata; Debian\'s checks pass', () => {
  const field = (name) => ok('dpkg-deb', ['-f', deb, name]).trim();
  assert.equal(field('Package'), 'lumora-chat');
  assert.equal(field('Version'), newer);
  assert.equal(field('Architecture'), 'amd64');
  // Dependencies come from the linked libraries, with the versions their symbols need.
  const depends = field('Depends');
  for (const library of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libsecret-1-0', 'libsodium23', 'libbrotli1']) {
    assert.match(depends, new RegExp(`(^|, )${library.replace(/[.+]/g, '\\$&')} \\(>= [^)]+\\)`), depends);
  }

  const listed = ok('dpkg-deb', ['-c', deb]).split('\n').filter(Boolean).map((line) => line.split(/\s+/).slice(5).join(' '));
  const files = listed.filter((path) => !path.endsWith('/')).sort();
  assert.deepEqual(files, [
    './usr/bin/lumora-chat',
    `./usr/share/applications/${ID}.desktop`,
    `./usr/share/dbus-1/services/${ID}.service`,
    './usr/share/doc/lumora-chat/changelog.gz',
    './usr/share/doc/lumora-chat/copyright',
    ...ICON_SIZES.map((size) => `./usr/share/icons/hicolor/${size}x${size}/apps/${ID}.png`),
    './usr/share/man/man1/lumora-chat.1.gz',
    `./usr/share/metainfo/${ID}.metainfo.xml`,
  ].sort());

  const root = scratchDir('lumora-deb-');
  ok('dpkg-deb', ['-x', deb, root]);
  const program = join(root, 'usr', 'bin', 'lumora-chat');
  assert.match(ok('file', ['-b', program]), /, stripped$/m);
  assert.ok(statSync(program).size * 4 < statSync(builtBinary).size,
    `${statSync(program).size} bytes packaged against ${statSync(builtBinary).size} built`);
  // The symbols stay beside the build, and the packaged program names them for a debugger.
  assert.match(ok('file', ['-b', join(buildDir, 'package', 'lumora-chat.debug')]), /with debug_info/);
  assert.match(ok('readelf', ['--string-dump=.gnu_debuglink', program]), /lumora-chat\.debug/);

  const entry = join(root, 'usr', 'share', 'applications', `${ID}.desktop`);
  ok('desktop-file-validate', [entry]);
  const entryText = readFileSync(entry, 'utf8');
  assert.match(entryText, /^Exec=lumora-chat %u$/m);
  assert.match(entryText, /^MimeType=x-scheme-handler\/lumora;$/m);
  assert.match(entryText, /^DBusActivatable=true$/m);
  const busService = readFileSync(join(root, 'usr', 'share', 'dbus-1', 'services', `${ID}.service`), 'utf8');
  assert.match(busService, /^Name=kr\.lumora\.desktopchat$/m);
  assert.match(busService, /^Exec=\/usr\/bin\/lumora-chat$/m);

  const metainfo = join(root, 'usr', 'share', 'metainfo', `${ID}.metainfo.xml`);
  ok('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo]);
  const meta = readFileSync(metainfo, 'utf8');
  assert.match(meta, /<launchable type="desktop-id">kr\.lumora\.desktopchat\.desktop<\/launchable>/);
  assert.match(meta, /<mediatype>x-scheme-handler\/lumora<\/mediatype>/);
  assert.match(meta, new RegExp(`<release version="${newer.replace(/\./g, '\\.')}" date="\\d{4}-\\d\\d-\\d\\d"/>`));

  const lint = run('lintian', ['--fail-on', 'error', '--no-tag-display-limit', deb]);
  assert.equal(lint.status, 0, lint.stdout + lint.stderr);
  assert.doesNotMatch(lint.stdout, /^E: /m);
});

// A release newer than anything built here, offered in a feed (its package is never fetched).
function newerFeed() {
  const build = scratchDir('lumora-newer-');
  mkdirSync(join(build, 'generated'));
  copyFileSync(builtBinary, join(build, 'lumora-chat'));
  const settings = readFileSync(join(buildDir, 'generated', 'build_settings.hpp'), 'utf8');
  writeFileSync(join(build, 'generated', 'build_settings.hpp'), settings.replace(/kVersion = "[^"]+"/, 'kVersion = "99.0.0"'));
  return makeFeed(SERVICE_ORIGIN, build);
}

test('installed from the package into a root of its own it signs in; read-only there, it only names the package manager', async (t) => {
  const root = scratchDir('lumora-system-');
  ok('dpkg-deb', ['-x', deb, root]);
  const service = await serviceFor(t, { demo: false, updatesDir: newerFeed() });
  // The program's folder cannot be written, as /usr/bin for a member: a read-only mount in a
  // namespace of the program's own (the tests run as root, who could write any folder).
  const bin = join(root, 'usr', 'bin');
  const profile = profileFor(t, {
    binary: join(bin, 'lumora-chat'),
    launcher: ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', 'mount --bind -o ro "$0" "$0" && exec "$@"', bin],
  });
  const { session } = await signedInSession(profile, service, '패키지설치회원');
  t.after(() => session.close());
  const screen = new Screen(session);
  await screen.waitShown('.lm-list__items', 'the chat list');
  assert.equal((await session.invoke('plugin:app|version')).value, newer);

  const banner = '새 버전 99.0.0 이 나왔어요. 시스템의 패키지 관리자로 업데이트해주세요.';
  await waitFor(async () => (await screen.textOf('.lm-update__text')) === banner, { timeout: 20000, what: 'the banner' });
  assert.equal(await screen.execute(
    "return [...document.querySelectorAll('.lm-update button')].map((b) => b.textContent.trim()).join(',')"), '나중에');
  await screen.clickButton('설정');
  await screen.waitShown('.lm-settings', 'the settings popover');
  assert.equal(await screen.textOf('.lm-settings__update-status'), '새 버전 99.0.0 이 있어요. 시스템의 패키지 관리자로 업데이트해주세요.');
  assert.equal(await screen.textOf('.lm-settings__update-btn'), '업데이트 확인');

  await sleep(2000);
  assert.equal(served(service, 'GET /downloads/pc/lumora-chat-'), 0, 'nothing downloaded');
  assert.equal(await session.execute("return localStorage.getItem('lm_update_auto_attempt')"), null);
  assert.ok(served(service, 'GET /downloads/pc/latest.json ') >= 1);
});

test('the per-user archive installs under ~/.local, updates itself there, and uninstalls without a trace', async (t) => {
  const unpacked = scratchDir('lumora-archive-');
  ok('tar', ['-xzf', archive, '-C', unpacked]);
  const top = join(unpacked, `lumora-chat-${newer}-linux-x86_64`);
  assert.deepEqual(readdirSync(top).sort(), ['bin', 'install.sh', 'share']);

  const profile = profileFor(t, { binary: (dirs) => join(dirs.home, '.local', 'bin', 'lumora-chat') });
  const before = filesUnder(profile.root);
  const desktopCache = (path) => path.endsWith('/mimeinfo.cache');

  ok('sh', [join(top, 'install.sh')], { env: profile.env });
  const rel = (path) => relative(profile.root, path);
  const entry = join(profile.data, 'applications', `${ID}.desktop`);
  const added = filesUnder(profile.root).filter((path) => !before.includes(path) && !desktopCache(path));
  assert.deepEqual(added, [
    rel(join(profile.config, 'mimeapps.list')),
    rel(entry),
    rel(join(profile.data, 'dbus-1', 'services', `${ID}.service`)),
    ...ICON_SIZES.map((size) => rel(join(profile.data, 'icons', 'hicolor', `${size}x${size}`, 'apps', `${ID}.png`))),
    rel(join(profile.data, 'lumora-chat', 'install.sh')),
    rel(join(profile.data, 'metainfo', `${ID}.metainfo.xml`)),
    rel(profile.binary),
  ].sort());
  ok('desktop-file-validate', [entry]);
  assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec=${profile.binary.replace(/[.+]/g, '\\$&')} %u$`, 'm'));
  assert.equal(ok('xdg-mime', ['query', 'default', 'x-scheme-handler/lumora'], { env: profile.env }).trim(), `${ID}.desktop`);

  // The member had installed the release before this one: it finds this build in the feed at its
  // launch, replaces itself in ~/.local/bin and starts again as this release.
  copyFileSync(olderBinary, profile.binary);
  const service = await serviceFor(t, { demo: false, updatesDir: makeFeed(SERVICE_ORIGIN) });
  const session = await Session.start(profile);
  t.after(() => session.driver.stop());
  await expectRestartedIntoNewRelease(profile, session, service, newer);

  const autostartEntry = join(profile.config, 'autostart', 'lumora-chat.desktop');
  assert.ok(existsSync(autostartEntry), 'the first run switched auto-start on');

  // What the program keeps of the member (local storage, window state) stays; what was installed,
  // and the auto-start entry that would start a removed program, go.
  ok('sh', [join(profile.data, 'lumora-chat', 'install.sh'), '--uninstall'], { env: profile.env });
  const left = new Set(filesUnder(profile.root));
  assert.deepEqual(added.filter((path) => left.has(path)), [], 'installed files left behind');
  assert.equal(existsSync(autostartEntry), false);
  assert.equal(run('xdg-mime', ['query', 'default', 'x-scheme-handler/lumora'], { env: profile.env }).stdout.trim(), '');
});
