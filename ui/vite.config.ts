import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Deployment settings are decided by the native build (CMake cache variables), which writes them
// to a JSON file; the UI takes them from there so that no address is a literal in the sources.
function deploymentSettings(): Record<string, string> {
  const file = process.env.LUMORA_UI_SETTINGS ?? resolve(__dirname, '../build/ui-settings.json');
  let raw: string;
  try {
    raw = readFileSync(file, 'utf8');
  } catch {
    throw new Error(`UI settings not found at ${file}: configure the native build first (cmake --preset default)`);
  }
  const settings = JSON.parse(raw) as Record<string, string>;
  return Object.fromEntries(
    Object.entries(settings).map(([key, value]) => [`import.meta.env.${key}`, JSON.stringify(value)]),
  );
}

export default defineConfig({
  root: __dirname,
  define: deploymentSettings(),
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  server: { host: '127.0.0.1', port: 14210, strictPort: true },
  build: {
    outDir: process.env.LUMORA_UI_OUT_DIR ?? resolve(__dirname, 'dist'),
    emptyOutDir: true,
    target: 'safari16',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
  },
});
