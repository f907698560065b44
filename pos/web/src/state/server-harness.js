// The real test business server for the state tests: started on loopback with
// a fresh test CA, and a thin `api_request` over it that does what the native
// proxy does (the API base, the bearer token, the idempotency key on writes,
// the parsed answer, "TRANSIENT:" for a request that got no answer).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../..');
const SERVER = join(ROOT, 'tests/support/server/server.js');
const MAKE_CERTS = join(ROOT, 'tests/support/certs/make-certs.sh');
const WRITES = ['POST', 'PUT', 'PATCH', 'DELETE'];
const ROUTE = { path: '/api/v1/', prefix: true, handler: 'pos-shop' };

function firstLine(stream) {
  return new Promise((done, fail) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) done(text.slice(0, end));
    });
    stream.on('end', () => fail(new Error('the test server ended before it listened')));
  });
}

function control(port, method, path, body) {
  return new Promise((done, fail) => {
    const text = body === undefined ? '' : JSON.stringify(body);
    const req = httpRequest({
      host: '127.0.0.1', port, method, path, headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      let answer = '';
      res.on('data', (chunk) => { answer += chunk; });
      res.on('end', () => (res.statusCode === 200 ? done(JSON.parse(answer)) : fail(new Error(answer))));
    });
    req.on('error', fail);
    req.end(text);
  });
}

export async function startTestServer() {
  const certs = mkdtempSync(join(tmpdir(), 'pos-state-ca-'));
  execFileSync(MAKE_CERTS, [certs], { stdio: 'ignore' });
  const child = spawn(process.execPath, [SERVER, '--certs', certs], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ports = JSON.parse(await firstLine(child.stdout));
  const ca = readFileSync(join(certs, 'ca.pem'));
  const server = {
    ports,
    control: (method, path, body) => control(ports.control, method, path, body),
    setState: (state) => control(ports.control, 'PUT', '/state/pos-shop', state),
    state: () => control(ports.control, 'GET', '/state/pos-shop'),
    async reset() {
      await control(ports.control, 'POST', '/reset');
      await control(ports.control, 'POST', '/routes', ROUTE);
    },
    requests: async () => (await control(ports.control, 'GET', '/requests')).requests,
    async stop() {
      child.stdin.end();
      await new Promise((done) => { if (child.exitCode !== null) done(); else child.on('exit', done); });
      rmSync(certs, { recursive: true, force: true });
    },
    /** `api_request` as the native proxy answers it, over HTTPS to the test server. */
    apiRequest({ path, method = 'GET', body = null, key = null }, token = 'test-token') {
      return new Promise((done, fail) => {
        const text = body === null || body === undefined ? '' : JSON.stringify(body);
        const headers = { Authorization: `Bearer ${token}`, Accept: 'application/json' };
        if (text) headers['Content-Type'] = 'application/json';
        if (WRITES.includes(method) && key) headers['X-Idempotency-Key'] = key;
        headers['Content-Length'] = Buffer.byteLength(text);
        const req = httpsRequest({
          host: '127.0.0.1', port: ports.https, method, path: `/api/v1${path}`, ca, headers, timeout: 5000,
        }, (res) => {
          let answer = '';
          res.setEncoding('utf8');
          res.on('data', (chunk) => { answer += chunk; });
          res.on('end', () => {
            let parsed = null;
            try {
              parsed = answer === '' ? null : JSON.parse(answer);
            } catch {
              parsed = null;
            }
            done({ status: res.statusCode, body: parsed, warning: null });
          });
          res.on('error', () => fail('TRANSIENT: The connection closed before the answer.'));
        });
        req.on('timeout', () => req.destroy(new Error('timeout')));
        req.on('error', () => fail('TRANSIENT: The business server could not be reached.'));
        req.end(text);
      });
    },
  };
  await server.reset();
  return server;
}
