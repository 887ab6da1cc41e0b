#!/usr/bin/env node
// Runs `npm ci` here when node_modules is missing or no longer matches package-lock.json,
// so a fresh clone (or a changed lock file) gets exactly the locked packages.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const dir = dirname(fileURLToPath(import.meta.url));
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
  console.log('tests/js: node_modules matches package-lock.json');
} else {
  execFileSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: dir, stdio: 'inherit' });
}
