#!/usr/bin/env node
// Places the launcher's two Alexandria font files under dist/fonts/, taken
// from the npm package in the root node_modules (`./dev setup` installs it).
// A file whose bytes are already in place is left alone, so the asset packer
// does not run again for nothing.
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const from = join(root, 'node_modules', '@fontsource-variable', 'alexandria', 'files');
const to = join(root, 'dist', 'fonts');
const files = ['alexandria-arabic-wght-normal.woff2', 'alexandria-latin-wght-normal.woff2'];

if (!existsSync(from)) {
  console.error(`copy-fonts: ${from} is missing; run ./dev setup first`);
  process.exit(1);
}
mkdirSync(to, { recursive: true });
for (const name of files) {
  const source = join(from, name);
  const target = join(to, name);
  const bytes = readFileSync(source);
  if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
  copyFileSync(source, target);
}
