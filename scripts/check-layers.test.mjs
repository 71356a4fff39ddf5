// The include check of the native shell: the real tree passes, and each kind of wrong include in a
// small tree of its own is caught.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { layerViolations } from './check-layers.mjs';

const SRC = fileURLToPath(new URL('../src', import.meta.url));

function tree(files) {
  const dir = mkdtempSync(join(tmpdir(), 'lumora-layers-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

test('src/ includes run one way', () => {
  assert.deepEqual(layerViolations(SRC), []);
});

test('includes against the order are caught, those along it pass', () => {
  const cases = [
    ['downward includes and the generated settings header', { 'main.cpp': '#include "run.hpp"\n', 'run.cpp': '#include "plugins/a.hpp"\n#include "commands/b.hpp"\n', 'plugins/a.hpp': '#include "shell/app.hpp"\n', 'shell/app.hpp': '#include "config/c.hpp"\n#include "build_settings.hpp"\n', 'config/c.hpp': '#include "bridge/d.hpp"\n', 'bridge/d.hpp': '#include "platform/e.hpp"\n#include "assets/f.hpp"\n' }, []],
    ['a lower floor including a higher one', { 'bridge/x.hpp': '\n\n  #include "plugins/plugin.hpp"\n' }, ['bridge/x.hpp:3: includes plugins/plugin.hpp: bridge/ sits below plugins/']],
    ['the host naming a plug-in', { 'shell/web.cpp': '#include "plugins/http.hpp"\n' }, ['shell/web.cpp:1: includes plugins/http.hpp: shell/ sits below plugins/']],
    ['platform reading the product settings', { 'platform/dirs.cpp': '# include "config/product.hpp"\n' }, ['platform/dirs.cpp:1: includes config/product.hpp: platform/ sits below config/']],
    ['anything including the composition root', { 'shell/a.cpp': '#include "run.hpp"\n' }, ['shell/a.cpp:1: includes run.hpp: shell/ sits below root/']],
    ['sibling folders', { 'commands/a.cpp': '#include "plugins/b.hpp"\n' }, ['commands/a.cpp:1: includes plugins/b.hpp: commands/ and plugins/ are siblings']],
    ['a folder the order does not know', { 'extra/a.cpp': '#include "shell/app.hpp"\n' }, ['extra/a.cpp:1: extra/ is on no floor of the order']],
  ];
  for (const [what, files, expected] of cases) {
    const dir = tree(files);
    try {
      assert.deepEqual(layerViolations(dir), expected, what);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});
