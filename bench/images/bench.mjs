// Image preparation benchmark: the ladder of sizes and JPEG qualities on a 12-megapixel photo and a
// 3000 × 2000 PNG, in the shell's web view (driven through WebDriver) and in Chromium in the same
// run. Prints time and output size per step and the ratio of the two engines.
// Run it through bench/images/run.sh (it needs a display and a private D-Bus session).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, newProfile, repoRoot } from '../../tests/e2e/harness.mjs';
import { launchBrowser } from '../../tests/e2e/browser_support.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeImages(dir) {
  const photo = join(dir, 'photo.jpg');
  const drawing = join(dir, 'drawing.png');
  // A 4000 × 3000 picture with fine detail everywhere, saved as a camera would.
  execFileSync('convert', ['-size', '4000x3000', '-seed', '11', 'plasma:fractal', '-depth', '8', '-quality', '92', photo]);
  execFileSync('convert', [
    '-size', '3000x2000', '-depth', '8', 'gradient:#ff8a00-#2a1b8f',
    '-fill', 'white', '-draw', 'circle 1500,1000 1500,1400',
    '-fill', '#22aa44', '-draw', 'rectangle 200,200 900,700',
    '-attenuate', '0.15', '+noise', 'Uniform', `PNG24:${drawing}`,
  ]);
  return [
    { name: '12 MP photo (4000 × 3000 JPEG)', file: photo, path: '/photo.jpg', type: 'image/jpeg' },
    { name: '3000 × 2000 PNG', file: drawing, path: '/drawing.png', type: 'image/png' },
  ];
}

async function pageScript() {
  const esbuild = createRequire(join(repoRoot, 'ui', 'package.json'))('esbuild');
  const out = await esbuild.build({
    entryPoints: [join(repoRoot, 'bench', 'images', 'page.ts')],
    bundle: true,
    format: 'iife',
    globalName: 'LumoraImageBench',
    target: 'es2022',
    write: false,
    logLevel: 'silent',
  });
  return `${out.outputFiles[0].text}\nwindow.LumoraImageBench = LumoraImageBench;`;
}

// The pictures and an empty page, with CORS open: the shell's page lives on its internal origin.
async function startServer(images) {
  const server = createServer((req, res) => {
    const image = images.find((i) => i.path === req.url);
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (image) {
      res.writeHead(200, { ...headers, 'content-type': image.type }).end(readFileSync(image.file));
    } else if (req.url === '/') {
      res.writeHead(200, { ...headers, 'content-type': 'text/html' }).end('<!doctype html><title>bench</title>');
    } else {
      res.writeHead(404, headers).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

async function inShell(script, origin, images) {
  const session = await Session.start(newProfile());
  try {
    await session.driver.request('POST', `/session/${session.id}/timeouts`, { script: 900_000 });
    await session.execute(`${script}\nreturn true;`);
    const results = [];
    for (const image of images) {
      const r = await session.executeAsync(
        `const [url, runs, done] = arguments;
         window.LumoraImageBench.measureLadder(url, runs).then(done, (e) => done({ error: String(e) }));`,
        [origin + image.path, RUNS],
      );
      if (r.error) throw new Error(`shell: ${r.error}`);
      results.push(r);
    }
    return results;
  } finally {
    await session.close();
  }
}

async function inChromium(script, origin, images) {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    await page.addScriptTag({ content: script });
    const results = [];
    for (const image of images) {
      results.push(await page.evaluate(([url, runs]) => window.LumoraImageBench.measureLadder(url, runs), [origin + image.path, RUNS]));
    }
    return results;
  } finally {
    await browser.close();
  }
}

const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
const ms = (value) => `${value.toFixed(0)} ms`;

function report(image, shell, chromium) {
  console.log(`\n${image.name}: ${kib(statSync(image.file).size)} in, decoded ${shell.width} × ${shell.height}`);
  console.log('  step  size           q     shell: time   bytes        chromium: time   bytes        time ratio');
  for (const [i, s] of shell.steps.entries()) {
    const c = chromium.steps[i];
    const st = median(s.ms);
    const ct = median(c.ms);
    console.log(
      `  ${String(s.step).padEnd(4)}  ${`${s.width} × ${s.height}`.padEnd(13)}  ${s.quality.toFixed(2)}  ` +
        `${ms(st).padStart(11)}   ${kib(s.bytes).padStart(10)}${s.withinTarget ? ' ' : '*'}  ` +
        `${ms(ct).padStart(14)}   ${kib(c.bytes).padStart(10)}${c.withinTarget ? ' ' : '*'}  ${(st / ct).toFixed(2).padStart(10)}`,
    );
  }
  const [sd, cd] = [median(shell.decodeMs), median(chromium.decodeMs)];
  const [sp, cp] = [median(shell.prepareMs), median(chromium.prepareMs)];
  console.log(`  decode          shell ${ms(sd)}, chromium ${ms(cd)}, ratio ${(sd / cd).toFixed(2)}`);
  console.log(
    `  prepareImage    shell ${ms(sp)} (step ${shell.chosenStep}, ${kib(shell.chosenBytes)}), ` +
      `chromium ${ms(cp)} (step ${chromium.chosenStep}, ${kib(chromium.chosenBytes)}), ratio shell / chromium ${(sp / cp).toFixed(2)}`,
  );
  return { shell: sp, chromium: cp };
}

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-image-bench-'));
  let server;
  try {
    const images = makeImages(dir);
    const script = await pageScript();
    let origin;
    ({ server, origin } = await startServer(images));
    const shell = await inShell(script, origin, images);
    const chromium = await inChromium(script, origin, images);
    console.log(`prepareImage ladder, median of ${RUNS} runs per engine (* = above the 4.5 MiB target)`);
    let shellTotal = 0;
    let chromiumTotal = 0;
    for (const [i, image] of images.entries()) {
      const totals = report(image, shell[i], chromium[i]);
      shellTotal += totals.shell;
      chromiumTotal += totals.chromium;
    }
    console.log(`\nratio shell web view / Chromium, prepareImage over both pictures: ${(shellTotal / chromiumTotal).toFixed(2)}`);
  } finally {
    server?.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
