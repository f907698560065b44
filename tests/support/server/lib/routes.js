'use strict';
// Routes are data: a test posts them as JSON and the server answers from them.
// Every field is checked when the route is added, so a typo fails the test
// that made it instead of being ignored. A route may name a handler (a module
// in ../handlers) that computes the answer; the answer it returns has the
// same fields as a route, so every fault applies to handlers as well.

const { loadHandler } = require('./handlers');

const FIELDS = {
  // Which requests the route answers.
  method: 'string',        // exact method; any when absent
  path: 'string',          // the path without the query, exact (or a prefix)
  prefix: 'boolean',
  times: 'number',         // answers this many requests, then is skipped
  // The answer.
  status: 'number',        // default 200 (302 with `redirect`)
  headers: 'headers',      // [[name, value], ...] in order, or {name: value}
  cookies: 'strings',      // Set-Cookie values, after `headers`
  body: 'string',          // UTF-8 text
  bodyBase64: 'string',    // bytes
  json: 'any',             // serialised; Content-Type application/json unless given
  redirect: 'string',      // Location
  handler: 'string',       // name of a module in ../handlers
  options: 'any',          // passed to the handler
  // Faults.
  delayMs: 'number',       // wait before the head
  stallMs: 'number',       // after the head and half the body, wait this long
  drop: 'drop',            // close the connection: before_head, after_head, mid_body, or
                           // reused_before_head (before the head, when the connection
                           // carried a request before this one)
  hugeBytes: 'number',     // a body of this many bytes of "x", streamed
  chunked: 'boolean',      // no Content-Length: the body is sent chunked
};
const DROPS = ['before_head', 'after_head', 'mid_body', 'reused_before_head'];

function checkField(name, kind, value) {
  const ok = {
    string: () => typeof value === 'string',
    boolean: () => typeof value === 'boolean',
    number: () => Number.isInteger(value) && value >= 0,
    strings: () => Array.isArray(value) && value.every((v) => typeof v === 'string'),
    headers: () => (Array.isArray(value)
      ? value.every((h) => Array.isArray(h) && h.length === 2 && h.every((v) => typeof v === 'string'))
      : typeof value === 'object' && value !== null
        && Object.values(value).every((v) => typeof v === 'string')),
    drop: () => DROPS.includes(value),
    any: () => true,
  }[kind];
  if (!ok()) throw new Error(`route field "${name}" has an invalid value`);
}

// Checks an answer (a route or what a handler returned); throws on the first fault.
function checkAnswer(answer, allowed) {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    throw new Error('a route must be a JSON object');
  }
  for (const [name, value] of Object.entries(answer)) {
    if (!(name in FIELDS) || !allowed(name)) throw new Error(`unknown route field "${name}"`);
    checkField(name, FIELDS[name], value);
  }
  const bodies = ['body', 'bodyBase64', 'json', 'hugeBytes'].filter((name) => name in answer);
  if (bodies.length > 1) throw new Error(`route has more than one body: ${bodies.join(', ')}`);
}

function checkRoute(route) {
  checkAnswer(route, () => true);
  if (typeof route.path !== 'string' || !route.path.startsWith('/')) {
    throw new Error('a route needs a "path" that begins with "/"');
  }
  if (route.handler !== undefined) loadHandler(route.handler);
}

const ANSWER_ONLY = (name) => !['method', 'path', 'prefix', 'times', 'handler', 'options'].includes(name);

function headerPairs(answer) {
  const given = answer.headers || [];
  const pairs = Array.isArray(given) ? [...given] : Object.entries(given);
  if (answer.redirect !== undefined) pairs.push(['Location', answer.redirect]);
  for (const cookie of answer.cookies || []) pairs.push(['Set-Cookie', cookie]);
  const hasType = pairs.some(([name]) => name.toLowerCase() === 'content-type');
  if (answer.json !== undefined && !hasType) pairs.push(['Content-Type', 'application/json']);
  return pairs;
}

function bodyOf(answer) {
  if (answer.bodyBase64 !== undefined) return Buffer.from(answer.bodyBase64, 'base64');
  if (answer.json !== undefined) return Buffer.from(JSON.stringify(answer.json));
  return Buffer.from(answer.body || '', 'utf8');
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function writeChunk(res, chunk) {
  return new Promise((resolve) => {
    if (res.destroyed) { resolve(false); return; }
    if (res.write(chunk)) { resolve(true); return; }
    const done = (ok) => { res.off('drain', onDrain); res.off('close', onClose); resolve(ok); };
    const onDrain = () => done(true);
    const onClose = () => done(false);
    res.on('drain', onDrain);
    res.on('close', onClose);
  });
}

async function streamHuge(res, total) {
  const block = Buffer.alloc(64 * 1024, 'x');
  for (let sent = 0; sent < total;) {
    const size = Math.min(block.length, total - sent);
    if (!(await writeChunk(res, block.subarray(0, size)))) return;
    sent += size;
  }
  res.end();
}

async function send(res, answer) {
  if (answer.delayMs) await sleep(answer.delayMs);
  if (res.destroyed || !res.socket) return;  // the client gave up while we waited
  if (answer.drop === 'before_head') { res.socket.destroy(); return; }
  if (answer.drop === 'reused_before_head' && res.socket.testRequests > 1) {
    res.socket.destroy();
    return;
  }
  const status = answer.status ?? (answer.redirect !== undefined ? 302 : 200);
  const body = answer.hugeBytes === undefined ? bodyOf(answer) : undefined;
  const length = answer.hugeBytes ?? body.length;
  const pairs = headerPairs(answer);
  if (!answer.chunked) pairs.push(['Content-Length', String(length)]);
  res.writeHead(status, pairs.flat());
  res.flushHeaders();
  if (answer.drop === 'after_head') { res.socket.destroy(); return; }
  if (answer.hugeBytes !== undefined) { await streamHuge(res, answer.hugeBytes); return; }
  const half = Math.floor(body.length / 2);
  if (answer.drop === 'mid_body' || answer.stallMs) {
    if (!(await writeChunk(res, body.subarray(0, half)))) return;
    if (answer.drop === 'mid_body') { setImmediate(() => res.destroy()); return; }
    await sleep(answer.stallMs);
    if (res.destroyed) return;
    res.end(body.subarray(half));
    return;
  }
  res.end(body);
}

// Answers one request that `state` has already recorded.
async function answer(state, req, res, body, recorded) {
  const route = state.findRoute(req.method, req.url);
  if (!route) {
    await send(res, { status: 404, body: `no route for ${req.method} ${req.url}\n` });
    return;
  }
  if (route.handler === undefined) {
    await send(res, route);
    return;
  }
  const handler = loadHandler(route.handler);
  const context = {
    request: recorded,
    body,
    options: route.options,
    state: state.handlerState[route.handler] || (state.handlerState[route.handler] = {}),
  };
  const computed = await handler(context);
  checkAnswer(computed, ANSWER_ONLY);
  await send(res, { delayMs: route.delayMs, ...computed });
}

module.exports = { checkRoute, answer };
