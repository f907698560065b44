#!/usr/bin/env node
// sync-tree.mjs FROM TO: makes folder TO hold exactly the files of FROM.
// A file whose bytes are already in place keeps its time stamp, so a web
// build that produced the same output does not make the asset packer run
// and the program relink for nothing.
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

function sameBytes(a, b) {
  return existsSync(b) && statSync(b).isFile() && statSync(a).size === statSync(b).size
    && readFileSync(a).equals(readFileSync(b));
}

function sync(from, to) {
  if (existsSync(to) && !statSync(to).isDirectory()) rmSync(to, { force: true });
  mkdirSync(to, { recursive: true });
  const wanted = new Set(readdirSync(from));
  for (const name of readdirSync(to)) {
    if (!wanted.has(name)) rmSync(join(to, name), { recursive: true, force: true });
  }
  for (const name of wanted) {
    const source = join(from, name);
    const target = join(to, name);
    if (statSync(source).isDirectory()) {
      sync(source, target);
    } else if (!sameBytes(source, target)) {
      if (existsSync(target) && statSync(target).isDirectory()) rmSync(target, { recursive: true });
      copyFileSync(source, target);
    }
  }
}

const [from, to] = process.argv.slice(2);
if (!from || !to || !existsSync(from)) {
  console.error('usage: sync-tree.mjs FROM TO (FROM must exist)');
  process.exit(2);
}
sync(from, to);
