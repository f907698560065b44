#!/usr/bin/env node
// Places the launcher's two Alexandria font files under dist/fonts/: the
// Latin one from the npm package in the root node_modules (`./dev setup`
// installs it), the Arabic one with its marks placed for the engine, from
// pos/web/src/fonts.
// A file whose bytes are already in place is left alone, so the asset packer
// does not run again for nothing.
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const from = join(root, 'node_modules', '@fontsource-variable', 'alexandria', 'files');
const to = join(root, 'dist', 'fonts');
const files = [
  ['alexandria-arabic-wght-normal.woff2', join(root, 'pos', 'web', 'src', 'fonts', 'alexandria-arabic-marks.woff2')],
  ['alexandria-latin-wght-normal.woff2', join(from, 'alexandria-latin-wght-normal.woff2')],
];

if (!existsSync(from)) {
  console.error(`copy-fonts: ${from} is missing; run ./dev setup first`);
  process.exit(1);
}
mkdirSync(to, { recursive: true });
for (const [name, source] of files) {
  const target = join(to, name);
  const bytes = readFileSync(source);
  if (existsSync(target) && readFileSync(target).equals(bytes)) continue;
  copyFileSync(source, target);
}
