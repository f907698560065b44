'use strict';
// The POS API of a business, under /api/v1: the token endpoint with its three
// grants, revoke, /me, and every other operation behind the bearer token with
// idempotent replay. One handler for all of them, so they share one state.
//
// Routes (newest first wins, so add the catch-all first):
//   {path: '/api/v1/', prefix: true, handler: 'pos-api', options: {op: 'operation'}}
//   {path: '/api/v1/auth/token', method: 'POST', handler: 'pos-api', options: {op: 'token'}}
//   {path: '/api/v1/auth/revoke', method: 'POST', handler: 'pos-api', options: {op: 'revoke'}}
//   {path: '/api/v1/me', handler: 'pos-api', options: {op: 'me'}}
//
// State (PUT /state/pos-api; read back with GET):
//   codes      unused connection codes (12 digits); each works once
//   accounts   [{client_id, email, password}] for the password grant
//   principal  what /me answers as `data`
//   faults     [{op, grant, path, times, ...answer fields}]: the first that
//              matches (op, the token grant, the operation path without the
//              query) answers instead. A fault with a status or a body
//              replaces the answer and changes nothing; one with only faults
//              (delayMs, drop, stallMs) applies them to the computed answer.
// Kept here:
//   access     {token: true} for accepted access tokens (empty it to expire them)
//   refresh    {token: "active" | "used" | "revoked"}; a used token is refused
//   grants     [{grant, status}] of every token request, in order
//   revoked    refresh tokens received by revoke, in order
//   replays    {key: {fingerprint, readyAt, answer}}: the first answer of a
//              keyed write, replayed for the same key and request; the same
//              key with another request is IDEMPOTENCY_KEY_REUSED (422), a
//              repeat while a delayed first answer is unsent
//              IDEMPOTENCY_IN_FLIGHT (409); GET /sales?idempotencyKey=K
//              lists the record made under K
//   executed   writes carried out (replays not counted)

const crypto = require('node:crypto');

const WRITES = ['POST', 'PUT', 'PATCH', 'DELETE'];
const REPLACING = ['status', 'json', 'body', 'bodyBase64', 'hugeBytes', 'redirect'];

function prepare(state) {
  state.codes ??= [];
  state.accounts ??= [];
  state.faults ??= [];
  state.access ??= {};
  state.refresh ??= {};
  state.grants ??= [];
  state.revoked ??= [];
  state.replays ??= {};
  state.executed ??= 0;
  state.requests ??= 0;
  state.principal ??= { kind: 'member', id: 7, name: 'Amal', tenant: { id: 41, name: 'Test shop' } };
}

function header(request, name) {
  const found = request.headers.find(([key]) => key.toLowerCase() === name);
  return found ? found[1] : undefined;
}

function parseBody(body) {
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    return undefined;
  }
}

function takeFault(state, op, grant, path) {
  for (const fault of state.faults) {
    if (fault.op !== undefined && fault.op !== op) continue;
    if (fault.grant !== undefined && fault.grant !== grant) continue;
    if (fault.path !== undefined && fault.path !== path) continue;
    if (fault.times !== undefined) {
      if (fault.times <= 0) continue;
      fault.times -= 1;
    }
    const { op: _op, grant: _grant, path: _path, times: _times, ...answer } = fault;
    return answer;
  }
  return undefined;
}

const envelope = (state, data) => ({ meta: { requestId: `req-${++state.requests}` }, data });

function issueTokens(state) {
  const access = `access-${crypto.randomBytes(12).toString('hex')}`;
  const refresh = `refresh-${crypto.randomBytes(12).toString('hex')}`;
  state.access[access] = true;
  state.refresh[refresh] = 'active';
  return { status: 200, json: { access_token: access, refresh_token: refresh, token_type: 'Bearer' } };
}

const invalidGrant = () => ({
  status: 400,
  json: { error: 'invalid_grant', error_description: 'The refresh token is invalid or was used.' },
});

function grantTokens(state, body) {
  switch (body.grant_type) {
    case 'pos_connection_code': {
      const at = state.codes.indexOf(body.code);
      if (typeof body.code !== 'string' || at < 0) {
        return {
          status: 400,
          json: { error: { code: 'INVALID_CONNECTION_CODE', message: 'The code is invalid, expired or used.' } },
        };
      }
      state.codes.splice(at, 1);  // single use
      return issueTokens(state);
    }
    case 'password': {
      const known = state.accounts.some((account) => account.client_id === body.client_id
        && account.email === body.email && account.password === body.password);
      return known ? issueTokens(state) : { status: 401, json: { error: 'invalid_client' } };
    }
    case 'refresh_token': {
      if (state.refresh[body.refresh_token] !== 'active') return invalidGrant();
      state.refresh[body.refresh_token] = 'used';  // rotation: a token works once
      return issueTokens(state);
    }
    default:
      return { status: 400, json: { error: 'unsupported_grant_type' } };
  }
}

function withFault(fault, computed) {
  if (fault === undefined) return computed;
  if (REPLACING.some((name) => name in fault)) return fault;
  return { ...computed, ...fault };
}

function token(state, body) {
  const parsed = parseBody(body);
  const grant = parsed && typeof parsed === 'object' ? parsed.grant_type : undefined;
  const fault = takeFault(state, 'token', grant);
  let answer;
  if (fault !== undefined && REPLACING.some((name) => name in fault)) {
    answer = fault;
  } else {
    answer = withFault(fault, parsed && typeof parsed === 'object'
      ? grantTokens(state, parsed) : { status: 400, json: { error: 'invalid_request' } });
  }
  state.grants.push({ grant: grant ?? null, status: answer.status ?? 200 });
  return answer;
}

function revoke(state, body) {
  const parsed = parseBody(body);
  const fault = takeFault(state, 'revoke');
  if (fault !== undefined && REPLACING.some((name) => name in fault)) return fault;
  if (parsed && typeof parsed.refresh_token === 'string') {
    state.revoked.push(parsed.refresh_token);
    if (parsed.refresh_token in state.refresh) state.refresh[parsed.refresh_token] = 'revoked';
  }
  return withFault(fault, { status: 200, json: {} });
}

const unauthorised = () => ({
  status: 401,
  json: { error: { code: 'UNAUTHENTICATED', message: 'The access token is not accepted.' } },
});

function authorised(state, request) {
  const value = header(request, 'authorization') || '';
  return value.startsWith('Bearer ') && state.access[value.slice(7)] === true;
}

function me(state, request, path) {
  const fault = takeFault(state, 'me', undefined, path);
  if (fault !== undefined && REPLACING.some((name) => name in fault)) return fault;
  if (!authorised(state, request)) return withFault(fault, unauthorised());
  return withFault(fault, { status: 200, json: envelope(state, state.principal) });
}

const idempotencyError = (status, code) => ({
  status,
  json: { error: { code, message: `Idempotency key: ${code.toLowerCase()}.` } },
});

// GET /sales?idempotencyKey=K: the record of the write made under K, if any.
function salesByKey(state, request) {
  const key = new URL(request.target, 'https://business').searchParams.get('idempotencyKey');
  const first = state.replays[key];
  return { status: 200, json: envelope(state, first ? [first.answer.json.data] : []) };
}

function operation(state, request, body, path) {
  const fault = takeFault(state, 'operation', undefined, path);
  if (fault !== undefined && REPLACING.some((name) => name in fault)) return fault;
  if (!authorised(state, request)) return withFault(fault, unauthorised());
  if (request.method === 'GET' && path === '/sales' && request.target.includes('idempotencyKey=')) {
    return withFault(fault, salesByKey(state, request));
  }
  const key = header(request, 'x-idempotency-key');
  const fingerprint = `${request.method} ${request.target} ${body.toString('base64')}`;
  if (WRITES.includes(request.method) && key !== undefined && key in state.replays) {
    const first = state.replays[key];
    if (first.fingerprint !== fingerprint) {
      return withFault(fault, idempotencyError(422, 'IDEMPOTENCY_KEY_REUSED'));
    }
    if (Date.now() < first.readyAt) return withFault(fault, idempotencyError(409, 'IDEMPOTENCY_IN_FLIGHT'));
    return withFault(fault, { ...first.answer, headers: [['Idempotency-Replayed', 'true']] });
  }
  const answer = {
    status: request.method === 'POST' ? 201 : 200,
    json: envelope(state, {
      method: request.method,
      target: request.target,
      key: key ?? null,
      body: body.length === 0 ? null : (parseBody(body) ?? null),
      execution: WRITES.includes(request.method) ? ++state.executed : null,
    }),
  };
  if (WRITES.includes(request.method) && key !== undefined) {
    // A delayed first answer is still in flight until it has been sent.
    const readyAt = Date.now() + ((fault && fault.delayMs) || 0);
    state.replays[key] = { fingerprint, readyAt, answer };
  }
  return withFault(fault, answer);
}

module.exports = ({ request, body, options, state }) => {
  prepare(state);
  const path = request.target.split('?')[0].replace(/^\/api\/v1/, '');
  switch (options && options.op) {
    case 'token': return token(state, body);
    case 'revoke': return revoke(state, body);
    case 'me': return me(state, request, path);
    case 'operation': return operation(state, request, body, path);
    default: throw new Error('pos-api: options.op must be token, revoke, me or operation');
  }
};
