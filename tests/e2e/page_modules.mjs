// Compiles a module of the UI's sources for the page, so a test can run the real class inside the
// real web view when the built bundle does not export it.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { repoRoot } from './harness.mjs';

const requireFromUi = createRequire(join(repoRoot, 'ui', 'package.json'));

// Returns a script that puts the module's exports on window[globalName].
export async function pageModule(entry, globalName) {
  const esbuild = requireFromUi('esbuild');
  const out = await esbuild.build({
    entryPoints: [join(repoRoot, 'ui', entry)],
    bundle: true,
    format: 'iife',
    globalName,
    target: 'es2022',
    write: false,
    logLevel: 'silent',
  });
  return `${out.outputFiles[0].text}\nwindow.${globalName} = ${globalName};`;
}
