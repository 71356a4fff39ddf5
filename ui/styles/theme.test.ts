// The style sheet in a real browser engine: Debian's Chromium, headless, loads a probe page with
// the sheet and reports computed values under a light and a dark system appearance.

import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const CHROMIUM = process.env.LUMORA_CHROMIUM ?? '/usr/bin/chromium';
const SHEET = pathToFileURL(resolve(__dirname, 'app.css')).href;

// Light and dark values of every theme variable; null keeps the light value in the dark theme.
const THEME: Record<string, [string, string | null]> = {
  '--lm-purple': ['#8454f6', null],
  '--lm-purple-dark': ['#6d28d9', '#a78bfa'],
  '--lm-amber': ['#a55a05', '#d97706'],
  '--lm-ink': ['#1a1a2e', '#ececf2'],
  '--lm-nick': ['#444444', '#b9b9c6'],
  '--lm-other-bg': ['#f1f1f4', '#26262f'],
  '--lm-react-bg': ['#efeff4', '#2c2c36'],
  '--lm-react-on-bg': ['#fde7ea', '#3a2228'],
  '--lm-react-on-border': ['#f3c0c8', '#5a2e36'],
  '--lm-time': ['#656c73', '#8d8d9a'],
  '--lm-border': ['#ececec', '#2a2a34'],
  '--lm-input-bg': ['#f4f4f6', '#1f1f28'],
  '--lm-reply-bg': ['#f5f3ff', '#251f3a'],
  '--lm-fail': ['#c0274a', '#e5476c'],
  '--lm-page-bg': ['#edecf0', '#0f0f14'],
  '--lm-surface': ['#ffffff', '#17171e'],
  '--lm-datesep-ink': ['#6d6d72', '#9a9aa8'],
  '--lm-avatar-bg': ['#e5e5e5', '#33333e'],
  '--lm-disabled': ['#c7c7cc', '#4a4a55'],
  '--lm-skeleton-a': ['#f1f1f4', '#23232c'],
  '--lm-skeleton-b': ['#e7e7ec', '#2b2b36'],
  '--lm-hit-bg': ['#fff1a8', '#6b5a16'],
  '--lm-hit-bg-dim': ['#fff9db', '#3d3412'],
  '--lm-hit-ink': ['#1a1a2e', '#f6f1de'],
  '--lm-connected-ink': ['#117f3a', '#16a34a'],
  '--lm-offline-ink': ['#656c79', '#8b929e'],
  '--lm-accent-ink': ['#8454f6', '#a78bfa'],
  '--lm-fail-fill': ['#c0274a', '#dc2750'],
};

interface Snapshot {
  scheme: string;
  vars: Record<string, string>;
  pageBg: string;
  ownBubble: string;
}

interface Narrowable {
  chatMe: string;
  listPadding: string;
  roomBorder: string;
}

interface Probe {
  systemDark: boolean;
  none: Snapshot;
  light: Snapshot;
  dark: Snapshot;
  menus: { msg: Record<string, string>; room: Record<string, string> };
  wide: Narrowable;
  narrow: Narrowable;
}

const PROBE_PAGE = `<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><link rel="stylesheet" href="${SHEET}"></head>
<body>
<div class="message-row message-row--own"><div class="message message--own"><div class="message-column message-column--own"><div class="message-line"><div class="bubble bubble--own" id="own">hi</div></div></div></div></div>
<ul class="msg-menu" id="msg"><li><button class="msg-menu__item">a</button></li></ul>
<ul class="lm-menu" id="room"><li><button class="lm-menu__item">a</button></li></ul>
<i id="swatch"></i>
<pre id="out"></pre>
<iframe id="narrow" style="width:380px;height:300px;border:0"></iframe>
<script>
// Width rules are read in a 380 px frame: a headless window cannot be made that narrow.
const narrowBody = '<div class="lm-chatroom" id="room"><span class="lm-chat-me" id="me">nick</span><div class="message-list" id="list"></div></div>';
document.getElementById('narrow').srcdoc = '<link rel="stylesheet" href="${SHEET}">' + narrowBody;
document.body.insertAdjacentHTML('beforeend', narrowBody);
function widths(doc) {
  const view = doc.defaultView;
  return {
    chatMe: view.getComputedStyle(doc.getElementById('me')).maxWidth,
    listPadding: view.getComputedStyle(doc.getElementById('list')).padding,
    roomBorder: view.getComputedStyle(doc.getElementById('room')).borderLeftWidth,
  };
}
addEventListener('load', () => {
const root = document.documentElement;
const names = ${JSON.stringify(Object.keys(THEME))};
// A variable's colour as the theme in force resolves it, as #rrggbb.
const swatch = document.getElementById('swatch');
function resolved(name) {
  swatch.style.color = 'var(' + name + ')';
  const channels = getComputedStyle(swatch).color.match(/\\d+/g).slice(0, 3).map(Number);
  return '#' + channels.map((n) => n.toString(16).padStart(2, '0')).join('');
}
function snap() {
  const style = getComputedStyle(root);
  const vars = {};
  for (const name of names) vars[name] = resolved(name);
  return {
    scheme: style.colorScheme,
    vars,
    pageBg: getComputedStyle(document.body).backgroundColor,
    ownBubble: getComputedStyle(document.getElementById('own')).backgroundColor,
  };
}
function look(id) {
  const s = getComputedStyle(document.getElementById(id));
  const keys = ['position', 'zIndex', 'minWidth', 'padding', 'borderRadius', 'borderTopWidth', 'borderTopColor', 'backgroundColor', 'boxShadow'];
  return Object.fromEntries(keys.map((k) => [k, s[k]]));
}
const result = { systemDark: matchMedia('(prefers-color-scheme: dark)').matches, none: snap() };
root.setAttribute('data-lm-theme', 'light');
result.light = snap();
root.setAttribute('data-lm-theme', 'dark');
result.dark = snap();
root.removeAttribute('data-lm-theme');
result.menus = { msg: look('msg'), room: look('room') };
result.wide = widths(document);
result.narrow = widths(document.getElementById('narrow').contentDocument);
document.getElementById('out').textContent = JSON.stringify(result);
});
</script></body></html>`;

let dir = '';

function runProbe(flags: string[]): Promise<Probe> {
  const args = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${join(dir, `profile-${flags.join('').replace(/\W/g, '')}`)}`,
    ...flags,
    '--dump-dom',
    pathToFileURL(join(dir, 'probe.html')).href,
  ];
  return new Promise((resolvePromise, reject) => {
    execFile(CHROMIUM, args, { timeout: 60_000, maxBuffer: 4 << 20 }, (error, stdout) => {
      const match = /<pre id="out">([^<]*)<\/pre>/.exec(stdout);
      if (!match) {
        reject(error ?? new Error(`no probe result from ${CHROMIUM}`));
        return;
      }
      resolvePromise(JSON.parse(match[1]!.replaceAll('&quot;', '"').replaceAll('&amp;', '&')) as Probe);
    });
  });
}

const lightValues = Object.fromEntries(Object.entries(THEME).map(([name, [light]]) => [name, light]));
const darkValues = Object.fromEntries(Object.entries(THEME).map(([name, [light, dark]]) => [name, dark ?? light]));

describe('style sheet in Chromium', () => {
  let light: Probe;
  let dark: Probe;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'lm-style-'));
    writeFileSync(join(dir, 'probe.html'), PROBE_PAGE);
    [light, dark] = await Promise.all([
      runProbe(['--window-size=1024,768']),
      runProbe(['--force-dark-mode', '--window-size=1024,768']),
    ]);
  }, 90_000);

  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('uses the light values by default', () => {
    expect(light.systemDark).toBe(false);
    expect(light.none.vars).toEqual(lightValues);
    expect(light.none.scheme).toBe('light');
    expect(light.none.pageBg).toBe('rgb(237, 236, 240)');
  });

  it('follows a dark system: page #0F0F14, own bubbles keep the accent', () => {
    expect(dark.systemDark).toBe(true);
    expect(dark.none.vars).toEqual(darkValues);
    expect(dark.none.scheme).toBe('dark');
    expect(dark.none.pageBg).toBe('rgb(15, 15, 20)');
    expect(dark.none.ownBubble).toBe('rgb(132, 84, 246)');
  });

  it('keeps the light values under data-lm-theme="light" on a dark system', () => {
    expect(dark.light.vars).toEqual(lightValues);
    expect(dark.light.scheme).toBe('light');
  });

  it('applies the dark values under data-lm-theme="dark" on a light system', () => {
    expect(light.dark.vars).toEqual(darkValues);
    expect(light.dark.pageBg).toBe('rgb(15, 15, 20)');
  });

  it('gives the room menus the look and stacking of the message menu', () => {
    expect(light.menus.room).toEqual(light.menus.msg);
    expect(light.menus.msg).toMatchObject({ position: 'fixed', zIndex: '40', minWidth: '152px', borderRadius: '12px' });
  });

  it('tightens the room in narrow windows', () => {
    expect(light.wide).toEqual({ chatMe: '96px', listPadding: '12px 8px 16px', roomBorder: '1px' });
    expect(light.narrow).toEqual({ chatMe: '64px', listPadding: '10px 6px 14px', roomBorder: '0px' });
  });
});
