// The local service a benchmark measures: a fresh one in memory without demo data, on a port of
// its own, with the admin token the benchmark sets up its members with.
import { spawn } from 'node:child_process';

export const BENCH_ADMIN = 'bench-admin';

/** Starts the service; resolves with the child process and its base URL once it listens. */
export async function startBenchService(bin) {
  const child = spawn(bin, ['--memory', '--no-demo', '--port', '0'], {
    env: { ...process.env, LUMORA_ADMIN_TOKEN: BENCH_ADMIN },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const base = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = out.match(/listening on (http:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`service exited with ${code}`)));
  });
  return { child, base };
}
