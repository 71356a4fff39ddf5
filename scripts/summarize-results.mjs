// Adds up the JUnit reports of all suites and prints the closing line "N passed, N failed".
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0;
let failed = 0;
let skipped = 0;
const files = readdirSync(dir).filter((f) => f.endsWith('.xml'));
for (const file of files) {
  const xml = readFileSync(join(dir, file), 'utf8');
  // Each <testcase> is one test; it failed when it holds a <failure> or <error>.
  for (const match of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = match[2] ?? '';
    if (/<(failure|error)\b/.test(body)) failed++;
    else if (/<skipped\b/.test(body)) skipped++;
    else passed++;
  }
}
// The native suites run once, sanitized; native.xml comes only from a build that also holds them.
const expected = ['layers.xml', 'native-asan.xml', 'ui.xml', 'e2e.xml', 'e2e-long-day.xml', 'e2e-wayland.xml'];
const missing = expected.filter((f) => !files.includes(f));
for (const f of missing) console.log(`missing report: ${f}`);
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 || missing.length > 0 || passed === 0 ? 1 : 0);
