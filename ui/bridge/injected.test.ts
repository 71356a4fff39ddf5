// The scripts the shell puts into every page, run in a fresh page each, over the real bridge script.
import { Window } from 'happy-dom';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeShell, type PageWindow } from './shell.fixture';

const pages: Window[] = [];

afterEach(async () => {
  for (const page of pages.splice(0)) await page.happyDOM.close();
});

function settle(): Promise<void> {
  return new Promise((r) => setTimeout(r, 0));
}

function openPage(scripts: string[], setup?: (shell: FakeShell) => void): { page: Window; shell: FakeShell } {
  const page = new Window({
    url: 'lumora-app://localhost/index.html',
    settings: {
      navigation: {
        disableMainFrameNavigation: true,
        disableChildFrameNavigation: true,
        disableChildPageNavigation: true,
        disableFallbackToSetURL: true,
      },
    },
  });
  pages.push(page);
  const shell = FakeShell.install(page as unknown as PageWindow, scripts, setup);
  return { page, shell };
}

describe('link opening', () => {
  type Click = { button?: number; metaKey?: boolean; altKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean };
  const cases: [string, string, Click, string | null][] = [
    ['target _blank, https', '<a href="https://example.test/a?b=1" target="_blank">x</a>', {}, 'https://example.test/a?b=1'],
    ['target _blank with Meta held', '<a href="https://example.test/" target="_blank">x</a>', { metaKey: true }, null],
    ['target _blank with Alt held', '<a href="https://example.test/" target="_blank">x</a>', { altKey: true }, null],
    ['middle button', '<a href="https://example.test/" target="_blank">x</a>', { button: 1 }, null],
    ['no target', '<a href="https://example.test/">x</a>', {}, null],
    ['no target, Ctrl held', '<a href="http://example.test/">x</a>', { ctrlKey: true }, 'http://example.test/'],
    ['no target, Shift held', '<a href="mailto:a@example.test">x</a>', { shiftKey: true }, 'mailto:a@example.test'],
    ['tel link', '<a href="tel:+8210" target="_blank">x</a>', {}, 'tel:+8210'],
    ['relative link', '<a href="/settings" target="_blank">x</a>', {}, null],
    ['javascript link', '<a href="javascript:void(0)" target="_blank">x</a>', {}, null],
    ['anchor without href', '<a target="_blank">x</a>', {}, null],
  ];

  it.each(cases)('%s', async (_name, html, click, opened) => {
    const { page, shell } = openPage(['links.js'], (s) => s.on('plugin:opener|open_url', () => null));
    page.document.body.innerHTML = html;
    const event = new page.MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...click });
    page.document.querySelector('a')!.dispatchEvent(event);
    await settle();
    expect(shell.callsOf('plugin:opener|open_url').map((c) => c.args)).toEqual(opened ? [{ url: opened }] : []);
    expect(event.defaultPrevented).toBe(opened !== null);
  });

  it('finds the anchor from a click on its content', async () => {
    const { page, shell } = openPage(['links.js'], (s) => s.on('plugin:opener|open_url', () => null));
    page.document.body.innerHTML = '<a href="https://example.test/" target="_blank"><span><b>x</b></span></a>';
    page.document.querySelector('b')!.dispatchEvent(new page.MouseEvent('click', { bubbles: true, cancelable: true }));
    await settle();
    expect(shell.callsOf('plugin:opener|open_url')).toHaveLength(1);
  });

  it('leaves a click the page already handled', async () => {
    const { page, shell } = openPage(['links.js']);
    page.document.body.innerHTML = '<a href="https://example.test/" target="_blank">x</a>';
    const anchor = page.document.querySelector('a')!;
    anchor.addEventListener('click', (e) => e.preventDefault());
    anchor.dispatchEvent(new page.MouseEvent('click', { bubbles: true, cancelable: true }));
    await settle();
    expect(shell.callsOf('plugin:opener|open_url')).toEqual([]);
  });

  it('swallows the opener\'s refusal', async () => {
    const { page, shell } = openPage(['links.js'], (s) =>
      s.on('plugin:opener|open_url', () => {
        throw 'Not allowed to open url mailto:a@example.test';
      }),
    );
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown): void => void unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      page.document.body.innerHTML = '<a href="mailto:a@example.test" target="_blank">x</a>';
      page.document.querySelector('a')!.dispatchEvent(new page.MouseEvent('click', { bubbles: true, cancelable: true }));
      await settle();
      await settle();
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
    expect(shell.callsOf('plugin:opener|open_url')).toHaveLength(1);
    expect(unhandled).toEqual([]);
  });
});

describe('notification shim', () => {
  interface PageNotification {
    new (title: string, options?: unknown): { title: string; body: string };
    readonly permission: string;
    requestPermission(): Promise<string>;
  }
  const shimOf = (page: Window): PageNotification => (page as unknown as { Notification: PageNotification }).Notification;

  it.each([
    [true, 'granted'],
    [false, 'denied'],
    [null, 'default'],
  ])('starts as "default", then takes the permission from the shell (%s gives %s)', async (granted, permission) => {
    let answer: (v: boolean | null) => void = () => {};
    const { page } = openPage(['notification.js'], (s) =>
      s.on('plugin:notification|is_permission_granted', () => new Promise((r) => (answer = r))),
    );
    expect(shimOf(page).permission).toBe('default');
    answer(granted);
    await settle();
    expect(shimOf(page).permission).toBe(permission);
  });

  it('stays "default" when the shell cannot say', async () => {
    const { page } = openPage(['notification.js']);
    await settle();
    expect(shimOf(page).permission).toBe('default');
  });

  it.each([
    ['granted', 'granted'],
    ['denied', 'denied'],
    ['prompt', 'default'],
    ['prompt-with-rationale', 'default'],
  ])('maps the request answer %s to %s', async (answer, permission) => {
    const { page } = openPage(['notification.js'], (s) => {
      s.on('plugin:notification|is_permission_granted', () => null);
      s.on('plugin:notification|request_permission', () => answer);
    });
    await expect(shimOf(page).requestPermission()).resolves.toBe(permission);
    expect(shimOf(page).permission).toBe(permission);
  });

  it('keeps the answer of a request over a start-up query that comes back later', async () => {
    let answer: (v: boolean | null) => void = () => {};
    const { page } = openPage(['notification.js'], (s) => {
      s.on('plugin:notification|is_permission_granted', () => new Promise((r) => (answer = r)));
      s.on('plugin:notification|request_permission', () => 'granted');
    });
    await shimOf(page).requestPermission();
    answer(null);
    await settle();
    expect(shimOf(page).permission).toBe('granted');
  });

  it('keeps the permission read-only for the page', async () => {
    const { page } = openPage(['notification.js'], (s) => s.on('plugin:notification|is_permission_granted', () => false));
    await settle();
    expect(Reflect.set(shimOf(page), 'permission', 'granted')).toBe(false);
    expect(shimOf(page).permission).toBe('denied');
  });

  it('sends a constructed notification with its title set in the options', async () => {
    const { page, shell } = openPage(['notification.js'], (s) => s.on('plugin:notification|notify', () => null));
    const Shim = shimOf(page);
    const shown = new Shim('디자인팀', { id: 12345, body: '새 메시지 3건', silent: true });
    new Shim('알림', 'not options');
    await settle();
    expect(shown.title).toBe('디자인팀');
    expect(shown.body).toBe('새 메시지 3건');
    expect(shell.callsOf('plugin:notification|notify').map((c) => c.args)).toEqual([
      { options: { id: 12345, body: '새 메시지 3건', silent: true, title: '디자인팀' } },
      { options: { title: '알림' } },
    ]);
  });
});
