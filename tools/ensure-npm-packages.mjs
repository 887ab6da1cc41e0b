#!/usr/bin/env node
// Usage: ensure-npm-packages.mjs <folder> [npm ci options...]
// Runs `npm ci` in the folder when its node_modules is missing or no longer matches its
// package-lock.json, so a fresh clone (or a changed lock file) gets exactly the locked packages.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const [folder, ...npmOptions] = process.argv.slice(2);
if (!folder) {
  console.error('usage: ensure-npm-packages.mjs <folder> [npm ci options...]');
  process.exit(2);
}
const dir = resolve(folder);
const readPackages = (file) => JSON.parse(readFileSync(file, 'utf8')).packages ?? {};

function upToDate() {
  const installedFile = join(dir, 'node_modules', '.package-lock.json');
  if (!existsSync(installedFile)) return false;
  const locked = readPackages(join(dir, 'package-lock.json'));
  const installed = readPackages(installedFile);
  const names = Object.keys(locked).filter((name) => name !== '');
  return (
    names.length === Object.keys(installed).length &&
    names.every((name) => JSON.stringify(locked[name]) === JSON.stringify(installed[name]))
  );
}

if (upToDate()) {
  console.log(`${folder}: node_modules matches package-lock.json`);
} else {
  execFileSync('npm', ['ci', '--no-audit', '--no-fund', ...npmOptions], { cwd: dir, stdio: 'inherit' });
}
