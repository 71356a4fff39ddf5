// The accessibility audit in the real shell: axe-core, unmodified, injected into the page through
// WebDriver; and screenshots of what the member sees, for the record.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { x11 } from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// WCAG 2.x A and AA, with the label-in-name check (axe keeps it among its experimental rules).
const AXE_OPTIONS = {
  runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  rules: { 'label-content-name-mismatch': { enabled: true } },
  resultTypes: ['violations'],
};

/** The violations axe finds in the page as it stands: id, impact and the offending nodes. */
export async function axeViolations(session) {
  if (!(await session.execute("return typeof window.axe === 'object'"))) {
    await session.execute(`${AXE_SOURCE}\nreturn true;`);
  }
  const result = await session.executeAsync(
    `const [options, done] = arguments;
     axe.run(document, options).then(
       (r) => done(r.violations.map((v) => ({
         id: v.id,
         impact: v.impact,
         help: v.help,
         nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
       }))),
       (e) => done({ error: String(e) }));`,
    [AXE_OPTIONS],
  );
  if (!Array.isArray(result)) throw new Error(`axe failed: ${result?.error}`);
  return result;
}

/** Only what blocks members: "serious" and "critical". */
export async function blockingViolations(session) {
  return (await axeViolations(session)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

export function describeViolations(violations) {
  return violations
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `  ${n.target}: ${n.summary}`).join('\n')}`)
    .join('\n');
}

/** Forces the light or the dark theme, as the system setting would. */
export async function setTheme(session, theme) {
  await session.execute('document.documentElement.setAttribute("data-lm-theme", arguments[0]);', [theme]);
  // Colour transitions (0.15 s) run out before anything is measured.
  await new Promise((resolve) => setTimeout(resolve, 300));
}

/**
 * Saves the window as the member sees it to $LUMORA_SCREENSHOTS/<name>.png; does nothing when
 * that is not set (the normal test run writes no files). Taken from the X display: WebDriver's
 * own screenshot never answers with this web view's software rendering.
 */
export async function screenshot(session, name) {
  const dir = process.env.LUMORA_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  const ids = (await x11('xdotool', 'search', '--onlyvisible', '--pid', String(session.pid))).split('\n').filter(Boolean);
  for (const id of ids) {
    if (!/^(\(\S+\) )?루모라$/.test(await x11('xdotool', 'getwindowname', id).catch(() => ''))) continue;
    await x11('import', '-window', id, join(dir, `${name}.png`));
    return;
  }
}

export async function setWindowSize(session, width, height) {
  await session.driver.request('POST', `/session/${session.id}/window/rect`, { width, height });
}
