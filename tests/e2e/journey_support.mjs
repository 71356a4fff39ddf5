// What the member journeys share: the real desktop services of a session (a notification server,
// a panel that hosts the tray icon, a bus monitor, the keychain's contents), and WebDriver steps
// on real input.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { geometry, repoRoot, waitFor, wayland, x11 } from './harness.mjs';

const SYSTEM_PYTHON = '/usr/bin/python3'; // the one with python3-gi

export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const ENTER = '\uE007';

// ---- desktop services on the private bus ----

export async function nameHasOwner(name) {
  const out = await x11('gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name);
  return out.includes('true');
}

// A service process that owns `busName` once it is ready; stop() waits until the name is gone.
async function startBusService(command, args, busName) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`${command} exited (${child.exitCode}): ${errors}`);
      return nameHasOwner(busName);
    },
    { what: `${busName} on the session bus` },
  );
  return {
    child,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await waitFor(async () => !(await nameHasOwner(busName)), { what: `${busName} to leave the bus` }).catch(() => {});
    },
  };
}

// The value the keychain holds for the program's account, or null.
export async function keychainToken() {
  try {
    return (await x11('secret-tool', 'lookup', 'service', 'kr.lumora.desktopchat', 'account', 'desktop_jwt')) || null;
  } catch {
    return null; // secret-tool exits 1 when nothing is stored
  }
}

// A real notification server on the display: dunst under X. A Wayland desktop's notifications are
// its shell's, and weston draws none (dunst needs a layer-shell compositor): there the tests' own
// server answers on the bus. `displayed()` counts the notifications on screen.
export async function startNotificationServer() {
  if (!wayland) {
    const dunst = await startBusService('dunst', [], 'org.freedesktop.Notifications');
    return { ...dunst, displayed: async () => Number(await x11('dunstctl', 'count', 'displayed')) };
  }
  const server = await startBusService(SYSTEM_PYTHON, [join(repoRoot, 'tests', 'e2e', 'notification_server.py')],
    'org.freedesktop.Notifications');
  const displayed = async () => {
    const out = await x11('gdbus', 'call', '--session', '--dest', 'org.freedesktop.Notifications', '--object-path', '/Test',
      '--method', 'org.lumora.test.Notifications.Displayed');
    return Number(out.match(/^\((\d+),\)$/)[1]);
  };
  return { ...server, displayed };
}

// A panel that hosts status icons: the tests' own StatusNotifierWatcher, driven through its
// control object (tooltip and menu clicks the way a panel makes them).
export async function startTrayHost() {
  const service = await startBusService(SYSTEM_PYTHON, [join(repoRoot, 'tests', 'native', 'support', 'sni_host.py')],
    'org.kde.StatusNotifierWatcher');
  const call = async (method, ...args) => {
    const out = await x11('gdbus', 'call', '--session', '--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/Host',
      '--method', `org.lumora.test.SniHost.${method}`, '--', ...args);
    // gdbus prints a GVariant tuple: ('text',) for the JSON answers.
    const text = out.match(/^\('(.*)',\)$/s);
    return text ? JSON.parse(text[1].replace(/\\'/g, "'").replace(/\\\\/g, '\\')) : out;
  };
  return {
    ...service,
    registered: async () => (await call('Items')).length > 0,
    tooltip: async () => (await call('Properties')).ToolTip.title,
    // Chooses a menu item by its stable id, as a click in the panel's menu does.
    click: (stableId) => call('Click', stableId),
    activate: () => call('Call', 'Activate', '0', '0'),
  };
}

// A helper process that reports one JSON record a line and says {"kind": "ready"} once it listens:
// each other record goes to onRecord. Resolves with the child once it is ready.
export async function startLineReporter(command, args, onRecord, what) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let ready = false;
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const record = JSON.parse(line);
    if (record.kind === 'ready') ready = true;
    else onRecord(record);
  });
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`${what} exited: ${errors}`);
    return ready;
  }, { what });
  return child;
}

// Every Notify call on the bus (with the id the server answered) and every launcher badge update.
export async function startBusMonitor() {
  const notifications = [];
  const badges = [];
  const child = await startLineReporter(SYSTEM_PYTHON, [join(repoRoot, 'tests', 'e2e', 'bus_monitor.py')], (record) => {
    if (record.kind === 'notify') notifications.push(record);
    else if (record.kind === 'badge') badges.push(record);
  }, 'the bus monitor');
  return {
    notifications,
    badges,
    stop: () => child.kill('SIGTERM'),
  };
}

// ---- WebDriver steps on real input ----

export class Screen {
  constructor(session) {
    this.session = session;
  }

  execute(script, args = []) {
    return this.session.execute(script, args);
  }

  async element(css) {
    const s = this.session;
    const res = await s.driver.request('POST', `/session/${s.id}/element`, { using: 'css selector', value: css });
    return res.value[ELEMENT];
  }

  async click(id) {
    const s = this.session;
    await s.driver.request('POST', `/session/${s.id}/element/${id}/click`, {});
  }

  async type(id, text) {
    const s = this.session;
    await s.driver.request('POST', `/session/${s.id}/element/${id}/value`, { text });
  }

  // The program's main window, whatever unread count its title carries.
  async windowId() {
    return waitFor(async () => {
      const ids = (await x11('xdotool', 'search', '--onlyvisible', '--pid', String(this.session.pid))).split('\n').filter(Boolean);
      for (const id of ids) if (/^(\(\S+\) )?루모라$/.test(await x11('xdotool', 'getwindowname', id).catch(() => ''))) return id;
      return null;
    }, { what: 'the main window' });
  }

  // A real pointer click (X input, as the window manager passes it on) in the middle of the first
  // element that matches; button 3 is the right button. Where the page sits on the screen is
  // measured with a first pointer move, so window decorations do not matter. Under Wayland no
  // client may move the pointer.
  async pointerClick(css, button = 1) {
    if (wayland) return this.pageClick(css, button);
    const id = await this.windowId();
    await x11('xdotool', 'windowactivate', '--sync', id);
    const win = await geometry(id);
    await this.execute(`window.__lastPointer = null;
      document.addEventListener('mousemove', (e) => { window.__lastPointer = [e.screenX - e.clientX, e.screenY - e.clientY, e.clientX, e.clientY]; }, { once: true });`);
    const probe = [win.x + Math.round(win.width / 2), win.y + Math.round(win.height / 2)];
    await x11('xdotool', 'mousemove', '--sync', String(probe[0]), String(probe[1]));
    const seen = await waitFor(() => this.execute('return window.__lastPointer'), { what: 'the pointer in the page' });
    const origin = [probe[0] - seen[2], probe[1] - seen[3]];
    const box = await this.execute(
      `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
       return r ? [r.left + r.width / 2, r.top + r.height / 2] : null;`,
      [css],
    );
    if (!box) throw new Error(`nothing matches ${css}`);
    await x11('xdotool', 'mousemove', '--sync', String(Math.round(origin[0] + box[0])), String(Math.round(origin[1] + box[1])));
    await x11('xdotool', 'click', String(button));
  }

  // WebDriver's pointer actions would do, but after them WebKitWebDriver's keyboard under Wayland
  // types "@" as "2" and drops Hangul: the page gets the mouse events a click there makes instead.
  async pageClick(css, button) {
    const found = await this.execute(
      `const el = document.querySelector(arguments[0]);
       if (!el) return false;
       const r = el.getBoundingClientRect();
       const at = { bubbles: true, cancelable: true, composed: true, view: window, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: arguments[1] - 1, buttons: 0 };
       for (const type of ['mousedown', 'mouseup', arguments[1] === 3 ? 'contextmenu' : 'click']) el.dispatchEvent(new MouseEvent(type, at));
       return true;`,
      [css, button],
    );
    if (!found) throw new Error(`nothing matches ${css}`);
  }

  shown(css) {
    return this.execute('return !!document.querySelector(arguments[0])', [css]);
  }

  textOf(css) {
    return this.execute('return document.querySelector(arguments[0])?.textContent ?? null', [css]);
  }

  texts(css) {
    return this.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)', [css]);
  }

  waitShown(css, what = css, timeout = 15000) {
    return waitFor(() => this.shown(css), { timeout, what });
  }

  // The button whose accessible name is exactly `label`, once it is on screen.
  async buttonNamed(label, timeout = 15000) {
    const found = await waitFor(
      () =>
        this.execute(
          "return [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === arguments[0]) ?? null",
          [label],
        ),
      { timeout, what: `the button "${label}"` },
    );
    return found[ELEMENT];
  }

  async clickButton(label, timeout) {
    await this.click(await this.buttonNamed(label, timeout));
  }

  // Opens a room from the chat list by the name on its row.
  async openRoom(name) {
    const found = await waitFor(
      () =>
        this.execute(
          `const row = [...document.querySelectorAll('.lm-list-row')]
             .find((r) => r.querySelector('.lm-list-row__name')?.textContent === arguments[0]);
           return row?.querySelector('.lm-list-row__btn') ?? null;`,
          [name],
        ),
      { timeout: 20000, what: `the room "${name}" in the chat list` },
    );
    await this.click(found[ELEMENT]);
    await waitFor(async () => (await this.textOf('.lm-chat-header__title')) === name, { timeout: 15000, what: `the room "${name}"` });
  }

  // The message rows on screen: seq, text and own flag, in document order.
  rows() {
    return this.execute(`return [...document.querySelectorAll('.message-row')].map((r) => ({
      seq: Number(r.dataset.seq),
      own: r.dataset.own === 'true',
      text: r.querySelector('.bubble__text')?.textContent ?? '',
      read: r.querySelector('.message-read')?.textContent ?? '',
    }))`);
  }

  // Records the header's connection texts as they change, from now on.
  recordConnectionTexts() {
    return this.execute(`
      const seen = [];
      window.__connectionTexts = seen;
      const note = () => {
        const text = document.querySelector('.connection-indicator')?.textContent ?? null;
        if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
      };
      note();
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  }

  connectionTexts() {
    return this.execute('return window.__connectionTexts ?? []');
  }
}
