#!/usr/bin/env node
// A stand-in for the product's runtime entry, for development: it speaks the
// runtime contract of the desktop shell (command line, token, listening line,
// authenticated health probe) and serves a small Web Shell page. Plain Node.js,
// no packages.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const USAGE =
  'usage: cli-entry.js serve --port <port> --hostname <host> --require-auth ' +
  '--workspace <folder> --no-open';

function fail(message) {
  process.stderr.write(`cli-entry: ${message}\n${USAGE}\n`);
  process.exit(2);
}

// Takes exactly the options the desktop shell passes, each once.
function parseArguments(args) {
  if (args[0] !== 'serve') fail('the only command is "serve"');
  const options = {};
  for (let i = 1; i < args.length; i++) {
    const name = args[i];
    if (name in options) fail(`${name} given twice`);
    switch (name) {
      case '--port':
      case '--hostname':
      case '--workspace':
        if (i + 1 >= args.length) fail(`${name} needs a value`);
        options[name] = args[++i];
        break;
      case '--require-auth':
      case '--no-open':
        options[name] = true;
        break;
      default:
        fail(`unknown argument ${JSON.stringify(name)}`);
    }
  }
  for (const name of ['--port', '--hostname', '--workspace']) {
    if (!(name in options)) fail(`${name} is required`);
  }
  if (!/^[0-9]+$/.test(options['--port']) || Number(options['--port']) > 65535) {
    fail('--port must be a port number');
  }
  return {
    port: Number(options['--port']),
    hostname: options['--hostname'],
    requireAuth: options['--require-auth'] === true,
    workspace: options['--workspace'],
  };
}

const settings = parseArguments(process.argv.slice(2));
const token = process.env.VIZO_SERVER_TOKEN || '';
if (!settings.requireAuth) fail('refusing to serve without --require-auth');
if (token === '') fail('refusing to serve without VIZO_SERVER_TOKEN');

const tokenDigest = crypto.createHash('sha256').update(token).digest();

// Compares digests so that the time taken says nothing about the token.
function authorised(request) {
  const header = request.headers.authorization || '';
  if (!header.startsWith('Bearer ')) return false;
  const offered = crypto.createHash('sha256').update(header.slice(7)).digest();
  return crypto.timingSafeEqual(offered, tokenDigest);
}

function send(response, status, type, body) {
  response.writeHead(status, {
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    'Cache-Control': 'no-store',
  });
  response.end(body);
}

function sendJson(response, status, value) {
  send(response, status, 'application/json; charset=utf-8', JSON.stringify(value));
}

function listWorkspace() {
  const entries = fs.readdirSync(settings.workspace, { withFileTypes: true });
  return entries
    .map((entry) => ({ name: entry.name, folder: entry.isDirectory() }))
    .sort((a, b) => (a.folder === b.folder ? a.name.localeCompare(b.name) : a.folder ? -1 : 1));
}

const page = fs.readFileSync(path.join(__dirname, 'web-shell.html'), 'utf8');

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://runtime.invalid');
  if (request.method !== 'GET') return sendJson(response, 405, { error: 'method not allowed' });
  if (url.pathname === '/' || url.pathname === '/index.html') {
    return send(response, 200, 'text/html; charset=utf-8', page);
  }
  if (url.pathname === '/health' || url.pathname.startsWith('/api/')) {
    if (!authorised(request)) return sendJson(response, 401, { error: 'unauthorised' });
  }
  if (url.pathname === '/health') return sendJson(response, 200, { status: 'ok' });
  if (url.pathname === '/api/workspace') {
    try {
      return sendJson(response, 200, { path: settings.workspace, entries: listWorkspace() });
    } catch (error) {
      return sendJson(response, 500, { error: String(error.message) });
    }
  }
  sendJson(response, 404, { error: 'not found' });
});

server.on('error', (error) => {
  process.stderr.write(`cli-entry: ${error.message}\n`);
  process.exit(1);
});

server.listen(settings.port, settings.hostname, () => {
  const { address, port } = server.address();
  const host = address.includes(':') ? `[${address}]` : address;
  process.stdout.write(`tolvo serve listening on http://${host}:${port}/\n`);
});

// The shell ends the runtime by killing its process group; these are for a
// developer's Ctrl+C.
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));
