'use strict';
// The control interface: plain HTTP on 127.0.0.1, JSON in and out. See README.md.

const http = require('node:http');
const { checkRoute } = require('./routes');

function readJson(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text.trim() === '' ? undefined : JSON.parse(text));
      } catch (error) {
        reject(new Error(`the request body is not JSON: ${error.message}`));
      }
    });
    req.on('error', reject);
  });
}

function reply(res, status, value) {
  const text = `${JSON.stringify(value)}\n`;
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// [method, path pattern, (state, match, query, body) => [status, value]]
const ENDPOINTS = [
  ['GET', /^\/health$/, () => [200, { ok: true }]],
  ['POST', /^\/reset$/, (state) => { state.reset(); return [200, { ok: true }]; }],
  ['POST', /^\/routes$/, (state, match, query, body) => {
    const routes = Array.isArray(body) ? body : [body];
    routes.forEach(checkRoute);  // all or nothing
    return [200, { ids: routes.map((route) => state.addRoute(route)) }];
  }],
  ['DELETE', /^\/routes$/, (state) => { state.routes = []; return [200, { ok: true }]; }],
  ['DELETE', /^\/routes\/(\d+)$/, (state, match) => (state.removeRoute(Number(match[1]))
    ? [200, { ok: true }] : [404, { error: `no route ${match[1]}` }])],
  ['GET', /^\/requests$/, async (state, match, query) => {
    const min = Number(query.get('min') || 0);
    const timeoutMs = Number(query.get('timeoutMs') || 0);
    if (!Number.isInteger(min) || !Number.isInteger(timeoutMs) || min < 0 || timeoutMs < 0) {
      return [400, { error: 'min and timeoutMs must be whole numbers' }];
    }
    await state.waitForRequests(min, timeoutMs);
    return [200, { requests: state.requests }];
  }],
  ['DELETE', /^\/requests$/, (state) => { state.requests = []; state.proxyRequests = []; return [200, { ok: true }]; }],
  ['PUT', /^\/connections$/, (state, match, query, body) => {
    if (typeof body?.drop !== 'boolean') return [400, { error: 'drop must be true or false' }];
    state.dropConnections(body.drop);
    return [200, { ok: true }];
  }],
  ['GET', /^\/proxy-requests$/, (state) => [200, { requests: state.proxyRequests }]],
  ['GET', /^\/state\/([a-z][a-z0-9_-]*)$/, (state, match) => [200, state.handlerState[match[1]] || {}]],
  ['PUT', /^\/state\/([a-z][a-z0-9_-]*)$/, (state, match, query, body) => {
    if (typeof body !== 'object' || body === null || Array.isArray(body)) {
      return [400, { error: 'handler state must be a JSON object' }];
    }
    state.handlerState[match[1]] = body;
    return [200, { ok: true }];
  }],
];

async function handle(state, req, res) {
  const url = new URL(req.url, 'http://control');
  const endpoint = ENDPOINTS.find(([method, pattern]) => method === req.method && pattern.test(url.pathname));
  if (!endpoint) {
    reply(res, 404, { error: `no control endpoint ${req.method} ${url.pathname}` });
    return;
  }
  try {
    const body = await readJson(req);
    const [status, value] = await endpoint[2](state, url.pathname.match(endpoint[1]), url.searchParams, body);
    reply(res, status, value);
  } catch (error) {
    reply(res, 400, { error: error.message });
  }
}

function startControl(state, port) {
  const server = http.createServer((req, res) => { handle(state, req, res); });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

module.exports = { startControl };
