// Journey: the member signs in through the service's login page in Chromium (Debian's package,
// headless), the page hands over its "lumora:" link, and the desktop delivers that link to the
// running program, which reaches the home screen signed in as the member chosen in the browser.
// A page of another site posting the same form is refused and creates nobody.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { newProfile, Session, waitFor } from './harness.mjs';
import { api, ChatService, SERVICE_ORIGIN, startKeyring } from './chat_support.mjs';
import { launchBrowser } from './browser_support.mjs';
import { keychainToken, Screen } from './journey_support.mjs';

const NICKNAME = '크롬회원';
const INTRUDER = '남의사이트';
const REFUSED = '이 페이지에서만 로그인할 수 있어요.';

// A page on another site (localhost is not the service's 127.0.0.1) that posts the login form
// to the service as soon as it loads.
async function serveForeignPage() {
  const html =
    `<!doctype html><form method="post" action="${SERVICE_ORIGIN}/chat/desktop-login">` +
    `<input name="nickname" value="${INTRUDER}"></form><script>document.forms[0].submit()</script>`;
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://localhost:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}

test('sign in through the login page in Chromium; another site cannot post it', async () => {
  const profile = newProfile();
  const keyring = await startKeyring();
  const service = await ChatService.start({ demo: false });
  const foreign = await serveForeignPage();
  const browser = await launchBrowser();
  let session;
  try {
    session = await Session.start(profile);
    const screen = new Screen(session);
    await screen.waitShown('.lm-login', 'the login screen');

    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${SERVICE_ORIGIN}/chat/desktop-login`);
    await page.locator('input[name="nickname"]').fill(NICKNAME);
    const [posted] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.getByRole('button', { name: '만들고 로그인' }).click(),
    ]);
    const ticketPage = await posted.text();
    // The page would go on to open the link itself; the test delivers it as the desktop does.
    await context.close();
    assert.equal(posted.status(), 200, ticketPage);
    const link = ticketPage.match(/href="(lumora:\/\/login\?ticket=\w+)"/)?.[1];
    assert.ok(link, `the page hands over a login link: ${ticketPage.slice(0, 300)}`);

    // The desktop hands the link to the program as its argument; the running copy takes it.
    const delivered = spawnSync(profile.binary, [link], { env: profile.env, encoding: 'utf8', timeout: 20000 });
    assert.equal(delivered.status, 0, delivered.stderr);
    await waitFor(() => screen.shown('.lm-home'), { timeout: 30000, what: 'the signed-in frame' });
    await screen.waitShown('.lm-list__items', 'the chat list');
    const token = await waitFor(keychainToken, { what: 'the token in the keychain' });
    const me = await api('GET', '/auth/desktop/session', { token });
    assert.equal(me.profile?.nickname ?? me.nickname, NICKNAME, JSON.stringify(me));

    // The same form posted by a page of another site.
    const intruder = await (await browser.newContext()).newPage();
    const [refused] = await Promise.all([
      intruder.waitForResponse((r) => r.request().method() === 'POST'),
      intruder.goto(foreign.url),
    ]);
    const refusedPage = await refused.text();
    assert.equal(refused.status(), 403);
    assert.ok(refusedPage.includes(REFUSED), refusedPage.slice(0, 300));
    assert.ok(!refusedPage.includes('lumora://'));
    const members = await service.admin('GET', '/members');
    assert.ok(!JSON.stringify(members).includes(INTRUDER), 'nobody was created for the other site');
  } finally {
    await session?.close();
    await browser.close();
    await foreign.close();
    await service.stop();
    await keyring.stop();
  }
});
