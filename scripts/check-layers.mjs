#!/usr/bin/env node
// Fails when an include in the native shell runs back down the floor order written in
// src/README.md. Usage: node scripts/check-layers.mjs [source directory, default src]
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// Floor by floor, lowest first; folders on one floor are siblings and do not include each other.
export const FLOORS = [['assets', 'platform'], ['bridge'], ['config'], ['shell'], ['plugins', 'commands'], ['root']];
// Headers generated into the build directory, by the folder whose template makes them.
const GENERATED = { 'build_settings.hpp': 'config' };
const SOURCE = /\.(cpp|hpp|h|cc|inl)$/;
const INCLUDE = /^[ \t]*#[ \t]*include[ \t]*"([^"]+)"/gm;
const MAX_FILE_BYTES = 4 << 20;

const floorOf = (folder) => FLOORS.findIndex((floor) => floor.includes(folder));

// The folder a path inside src/ belongs to: its first directory, or "root" for top-level files.
function folderOf(path) {
  const parts = path.split(/[\\/]/);
  if (parts.length === 1) return GENERATED[path] ?? 'root';
  return parts[0];
}

function* sourceFiles(dir, base = dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sourceFiles(path, base);
    else if (SOURCE.test(entry.name)) yield relative(base, path).split(sep).join('/');
  }
}

// Every include against the order, one line each naming the file, the line and why.
export function layerViolations(srcDir) {
  const found = [];
  for (const file of sourceFiles(srcDir)) {
    const from = folderOf(file);
    const text = readFileSync(join(srcDir, file), 'utf8').slice(0, MAX_FILE_BYTES);
    for (const match of text.matchAll(INCLUDE)) {
      const target = match[1];
      const to = folderOf(target);
      if (to === from) continue;
      const [a, b] = [floorOf(from), floorOf(to)];
      const line = text.slice(0, match.index).split('\n').length;
      if (a < 0) found.push(`${file}:${line}: ${from}/ is on no floor of the order`);
      else if (b < 0) found.push(`${file}:${line}: includes ${target}, whose folder ${to}/ is on no floor of the order`);
      else if (b > a) found.push(`${file}:${line}: includes ${target}: ${from}/ sits below ${to}/`);
      else if (b === a) found.push(`${file}:${line}: includes ${target}: ${from}/ and ${to}/ are siblings`);
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ?? join(fileURLToPath(new URL('..', import.meta.url)), 'src');
  const found = layerViolations(dir);
  for (const line of found) console.error(line);
  console.log(found.length ? `${found.length} include(s) against the floor order` : 'includes run one way');
  process.exit(found.length ? 1 : 0);
}
