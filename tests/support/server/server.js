#!/usr/bin/env node
// The test business server: HTTPS on loopback with routes that a test scripts,
// a record of every request, faults on demand, a plain-HTTP control port and a
// CONNECT proxy that only reaches loopback. Prints its ports as one JSON line
// on standard output, then writes nothing more there; exits when standard
// input closes, so it never outlives the test that started it.
//
//   node server.js [--certs DIR] [--host ADDR] [--port N] [--control-port N] [--proxy-port N]
//
// DIR holds server.pem and server-key.pem (default: $TAV_TEST_CERTS).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const https = require('node:https');

const { State } = require('./lib/state');
const { answer } = require('./lib/routes');
const { startControl } = require('./lib/control');
const { startProxy } = require('./lib/proxy');

function parseArgs(argv) {
  const options = {
    certs: process.env.TAV_TEST_CERTS,
    host: '127.0.0.1',
    port: 0,
    controlPort: 0,
    proxyPort: 0,
  };
  const names = {
    '--certs': 'certs', '--host': 'host', '--port': 'port',
    '--control-port': 'controlPort', '--proxy-port': 'proxyPort',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    options[key] = key === 'certs' || key === 'host' ? argv[i + 1] : Number(argv[i + 1]);
  }
  if (!options.certs) throw new Error('no certificate folder: pass --certs or set TAV_TEST_CERTS');
  return options;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server.address().port));
  });
}

function startHttps(state, options) {
  const server = https.createServer({
    key: fs.readFileSync(path.join(options.certs, 'server-key.pem')),
    cert: fs.readFileSync(path.join(options.certs, 'server.pem')),
  });
  let connections = 0;
  server.on('connection', (socket) => state.trackConnection(socket));
  server.on('secureConnection', (socket) => { socket.testConnection = ++connections; });
  server.on('request', (req, res) => {
    res.on('error', () => {});  // a client that went away is not the server's fault
    req.socket.testRequests = (req.socket.testRequests || 0) + 1;
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const recorded = state.record(req, body);
      answer(state, req, res, body, recorded).catch((error) => {
        process.stderr.write(`test server: ${error.stack || error}\n`);
        if (!res.headersSent && !res.destroyed) {
          res.writeHead(500, { 'Content-Type': 'text/plain' });
          res.end(`test server error: ${error.message}\n`);
        } else {
          res.destroy();
        }
      });
    });
  });
  server.on('tlsClientError', () => {});  // refused handshakes are what some tests want
  return listen(server, options.port, options.host);
}

// A fault in one answer must not end the server in the middle of a test.
process.on('uncaughtException', (error) => {
  process.stderr.write(`test server: ${error.stack || error}\n`);
});

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const state = new State();
  const ports = {
    https: await startHttps(state, options),
    control: await startControl(state, options.controlPort),
    proxy: await startProxy(state, options.proxyPort),
  };
  process.stdout.write(`${JSON.stringify(ports)}\n`);
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}

main().catch((error) => {
  process.stderr.write(`test server: ${error.message}\n`);
  process.exit(1);
});
