'use strict';
// The business's dashboard session endpoint, GET /api/_auth/session: who is
// signed in (by the session cookie the request carries) and what each of the
// account's businesses lets it do.
//
// Route: {path: '/api/_auth/session', handler: 'auth-session'}
//
// State (PUT /state/auth-session; read back with GET):
//   cookie     the session cookie's name (default "tav_session")
//   sessions   {token: answer}: the JSON answered for a signed-in token, e.g.
//              {user: {id: "u-7"}, tenants: [{id, name, role, permissions}]}
//   expired    [token, ...]: sessions that ended; answered 401
// Kept here:
//   received   the Cookie header of every request, in order (null when the
//              request carried none), so a test can see exactly what was sent
// Without the cookie, or with an unknown or expired token, the answer is 401.

function prepare(state) {
  state.cookie ??= 'tav_session';
  state.sessions ??= {};
  state.expired ??= [];
  state.received ??= [];
}

function cookieHeaders(request) {
  return request.headers.filter(([name]) => name.toLowerCase() === 'cookie').map(([, value]) => value);
}

// The value of the first cookie named `name` in "a=1; b=2" headers.
function cookieValue(headers, name) {
  for (const header of headers) {
    for (const pair of header.split(';')) {
      const at = pair.indexOf('=');
      if (at < 0) continue;
      if (pair.slice(0, at).trim() === name) return pair.slice(at + 1).trim();
    }
  }
  return undefined;
}

const unauthenticated = { status: 401, json: { error: 'unauthenticated' } };

module.exports = ({ request, state }) => {
  prepare(state);
  const headers = cookieHeaders(request);
  state.received.push(headers.length === 0 ? null : headers.join(', '));
  const token = cookieValue(headers, state.cookie);
  if (token === undefined || state.expired.includes(token)) return unauthenticated;
  if (!Object.prototype.hasOwnProperty.call(state.sessions, token)) return unauthenticated;
  return { status: 200, json: state.sessions[token], headers: { 'Cache-Control': 'no-store' } };
};
