// Starts a private lumora-service for one test file and offers small HTTP helpers.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

export const ADMIN_TOKEN = 'realtime-test-admin';

export async function startService(extraEnv = {}) {
  const bin = process.env.LUMORA_SERVICE_BIN;
  if (!bin) throw new Error('LUMORA_SERVICE_BIN must name the lumora-service executable');
  const child = spawn(bin, ['--memory', '--no-demo', '--port', '0'], {
    env: { ...process.env, LUMORA_ADMIN_TOKEN: ADMIN_TOKEN, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  let out = '';
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('service did not start')), 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (http:\/\/\S+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`service exited with ${code}`)));
  });
  const admin = async (method, path, body) => {
    const res = await fetch(`${base}/admin${path}`, {
      method,
      headers: { 'X-Admin-Token': ADMIN_TOKEN, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };
  const api = async (token, method, path, body) => {
    const res = await fetch(`${base}/api${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, body: await res.json() };
  };
  // Signs a member in the way the desktop client does: ticket, exchange, realtime token.
  const signIn = async (nickname) => {
    const t = await admin('POST', '/tickets', { nickname });
    const ex = await fetch(`${base}/api/auth/desktop/exchange`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ ticket: t.body.ticket }),
    });
    const jwt = (await ex.json()).desktop_jwt;
    const rt = await api(jwt, 'POST', '/chat/realtime-token');
    return { userId: t.body.user_id, jwt, realtimeToken: rt.body.token };
  };
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.kill('SIGTERM');
    await once(child, 'exit');
  };
  return { base, realtimeUrl: base.replace(/^http/, 'ws') + '/realtime/v1', admin, api, signIn, stop, child };
}
