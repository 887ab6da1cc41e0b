#!/usr/bin/env node
// The end-to-end fixture runtime, as the start-up benchmark runs it: the same
// runtime, with each answer to the health probe recorded too
// ({"event": "health", "status": 200, "t": ...}), so that readiness is timed
// where it happens rather than at the page request that follows it.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const recordPath = process.env.TOLVO_E2E_RECORD || '';
const createServer = http.createServer;
http.createServer = (handler) =>
  createServer((request, response) => {
    if (recordPath && request.url.startsWith('/health')) {
      response.on('finish', () => {
        const t = process.hrtime.bigint().toString();
        const entry = { event: 'health', status: response.statusCode, t };
        fs.appendFileSync(recordPath, JSON.stringify(entry) + '\n');
      });
    }
    handler(request, response);
  });

require(path.join(__dirname, '..', 'tests', 'e2e', 'fixtures', 'web-shell-runtime.js'));
