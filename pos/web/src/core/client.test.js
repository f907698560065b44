import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBridge } from '../bridge.js';
import {
  apiRequest, checkApiPath, clientState, endSession, onServerWarning, resetClientState,
  signInToBusiness, storeOfflineContext, unlockSavedSession, unwrapEnvelope,
} from './client.js';
import { HttpError, LocalizedError, classifyFailure } from './errors.js';

// A bridge that answers each command from a table (a value, or a function of
// the arguments that may throw) and records every call.
function fakeBridge(answers) {
  const calls = [];
  setBridge(async (command, args) => {
    calls.push({ command, args });
    if (!Object.hasOwn(answers, command)) {
      throw new Error(`unexpected command ${command}`);
    }
    const answer = answers[command];
    return typeof answer === 'function' ? answer(args) : answer;
  });
  return calls;
}

const ok = (body, warning) => ({ status: 200, body, ...(warning ? { warning } : {}) });
const principal = { kind: 'member', id: 'm1', tenant: { id: 't1' } };

beforeEach(() => resetClientState());
afterEach(() => setBridge(null));

describe('checkApiPath', () => {
  it.each([
    '/me', '/pos/bootstrap', '/sales?page=2', '/sales?idempotencyKey=job-1:2', '/Auth/token', '/auth',
    '/authority/token', '/.well-known/thing', '/sales/.hidden', '/clients?q=a/./b', '/clients?q=%41',
    '/clients/a%20b', '/clients/a%2Bb', '/me/',
    '/sales?x=..', '/catalogue/products?search=1%2F2%20kg', '/catalogue/products?search=A%5CB',
    '/catalogue/products?search=1..2', '/clients?q=%2e%2E/auth/token', '/clients?q=a;b', '/sales?x=1;y=2',
  ])('accepts %j', (path) => {
    expect(() => checkApiPath(path)).not.toThrow();
  });

  it.each([
    '', 'me', '//evil.example/x', '/auth/token', '/auth/revoke', '/a/../auth/token', '/a..b',
    '/a%2Fb?x=1', '/a/../b?x', '/x?q=a\\b', '/x?q=a#b', '/x?q=a\nb', '/a\rb', '/a#b', '/a\\b',
    '/%2E%2E/auth/token', '/a%2fb', '/a%5Cb', '/./auth/token', '/x/./y', '/x/.', '/%61uth/token', '/%41uth/token',
    '/a%7eb', '/a%5Fb', '/a%2db', '/a%30',
    '/a\tb', '/a\u007fb', '/a\u0000b', '/sales?q=\u001b', null, 42,
    // Path parameters: a servlet-style server drops them before routing.
    '/auth;/token', '/auth;jsessionid=1/token', '/.;/auth/token', '/sales;x', '/sales/1;v=2?x=1',
    '/auth%3B/token', '/a%3bb', '/.%3b/auth/token',
  ])('refuses %j', (path) => {
    expect(() => checkApiPath(path)).toThrow('Invalid API operation.');
  });
});

describe('the answer envelope', () => {
  it.each([
    [{ meta: { requestId: 'r1' }, data: { id: 1 } }, { id: 1 }],
    [{ meta: { requestId: 'r1' }, data: null }, null],
    [{ meta: { requestId: 7 }, data: [1] }, [1]],
    [{ meta: { requestId: '' }, data: 1 }, { meta: { requestId: '' }, data: 1 }],
    [{ meta: { requestId: 'r1' } }, { meta: { requestId: 'r1' } }],
    [{ data: { id: 1 } }, { data: { id: 1 } }],
    [[1, 2], [1, 2]],
    [null, null],
  ])('%j stands for %j', (body, expected) => {
    expect(unwrapEnvelope(body)).toEqual(expected);
  });
});

describe('apiRequest', () => {
  it('sends path, method, body and key and unwraps the answer', async () => {
    const calls = fakeBridge({ api_request: ok({ meta: { requestId: 'r' }, data: { saleId: 's1' } }) });
    const answer = await apiRequest('/pos/checkout', { method: 'POST', body: { a: 1 }, key: 'job-1' });
    expect(answer).toEqual({ saleId: 's1' });
    expect(calls).toEqual([{ command: 'api_request', args: { path: '/pos/checkout', method: 'POST', body: { a: 1 }, key: 'job-1' } }]);
  });

  it('sends null body and key by default and refuses a bad path before any call', async () => {
    const calls = fakeBridge({ api_request: ok({}) });
    await apiRequest('/sales?page=2');
    expect(calls[0].args).toEqual({ path: '/sales?page=2', method: 'GET', body: null, key: null });
    await expect(apiRequest('/a/../auth/token')).rejects.toThrow('Invalid API operation.');
    expect(calls).toHaveLength(1);
  });

  it.each([
    [404, null, 'Request failed (404)', null],
    [422, { error: { message: 'Key reused', code: 'IDEMPOTENCY_KEY_REUSED' } }, 'Key reused', 'IDEMPOTENCY_KEY_REUSED'],
    [302, { location: '/x' }, 'Request failed (302)', null],
    [503, { code: 'TENDER_PENDING' }, 'Request failed (503)', 'TENDER_PENDING'],
  ])('throws an HttpError for status %s', async (status, body, message, code) => {
    fakeBridge({ api_request: { status, body } });
    const error = await apiRequest('/pos/checkout', { method: 'POST' }).catch((e) => e);
    expect(error).toBeInstanceOf(HttpError);
    expect(error).toMatchObject({ status, message, code });
  });

  it.each([
    ['TRANSIENT: Connection failed.', 'TRANSIENT', 'Connection failed.'],
    ['SESSION_EXPIRED: Your session expired. Sign in again.', 'SESSION_EXPIRED', 'Your session expired. Sign in again.'],
    ['Sign in first', undefined, 'Sign in first'],
  ])('converts the native error %j', async (text, code, message) => {
    fakeBridge({ api_request: () => { throw text; } });
    const error = await apiRequest('/me').catch((e) => e);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
  });

  it('marks the session live on a GET of /me only', async () => {
    fakeBridge({ api_request: ok(principal) });
    await apiRequest('/me', { method: 'POST' });
    await apiRequest('/me/');
    expect(clientState.sessionLive).toBe(false);
    await apiRequest('/me');
    expect(clientState.sessionLive).toBe(true);
  });

  it('passes non-blank warnings to every listener until removed', async () => {
    const seen = [];
    const remove = onServerWarning((text) => seen.push(text));
    onServerWarning(() => { throw new Error('broken listener'); });
    const also = onServerWarning((text) => seen.push(`also ${text}`));
    fakeBridge({ api_request: ok({}, 'Could not save') });
    await apiRequest('/me');
    remove();
    also();
    await apiRequest('/me');
    fakeBridge({ api_request: ok({}, '   ') });
    const again = onServerWarning((text) => seen.push(text));
    await apiRequest('/me');
    again();
    expect(seen).toEqual(['Could not save', 'also Could not save']);
  });
});

describe('signInToBusiness', () => {
  const pairing = { server: 'shop.example', code: '1234-5678 9012', password: 'unlock-pass', remember: true };

  it('pairs with the normalised origin and code, then asks who is signed in', async () => {
    const warnings = [];
    const remove = onServerWarning((text) => warnings.push(text));
    const calls = fakeBridge({ session_pair: 'Stored without the device key', api_request: ok({ meta: { requestId: 'r' }, data: principal }) });
    await expect(signInToBusiness(pairing)).resolves.toEqual(principal);
    remove();
    expect(calls.map((call) => call.command)).toEqual(['session_pair', 'api_request']);
    expect(calls[0].args).toEqual({ base: 'https://shop.example', code: '123456789012', password: 'unlock-pass', remember: true });
    expect(warnings).toEqual(['Stored without the device key']);
    expect(clientState).toMatchObject({ serverBase: 'https://shop.example', sessionLive: true });
  });

  it.each([
    [{ ...pairing, server: '' }, 'errBusinessUrlRequired'],
    [{ ...pairing, server: 'http://shop.example' }, 'errBusinessHttps'],
    [{ ...pairing, code: '12345678' }, 'errConnectionCodeLegacy'],
    [{ ...pairing, code: '12345' }, 'errConnectionCodeFormat'],
    [{ ...pairing, password: '1234567' }, 'errDevicePasswordMinimum'],
    [{ server: 'shop.example', email: 'a@b.c', password: 'pw', devicePassword: 'short' }, 'errDevicePasswordMinimum'],
  ])('refuses %j with %s before any command', async (form, key) => {
    const calls = fakeBridge({});
    const error = await signInToBusiness(form).catch((e) => e);
    expect(error).toBeInstanceOf(LocalizedError);
    expect(error.key).toBe(key);
    expect(calls).toEqual([]);
  });

  it('pairs without a vault when the register is not to remember it', async () => {
    const calls = fakeBridge({ session_pair: null, api_request: ok(principal) });
    await signInToBusiness({ ...pairing, password: '', remember: false });
    expect(calls[0].args).toMatchObject({ password: '', remember: false });
  });

  it('tells a refused connection code by its own text', async () => {
    fakeBridge({ session_pair: () => { throw 'INVALID_CONNECTION_CODE: This connection code is invalid, expired or already used. Get a new code from the app.'; } });
    const error = await signInToBusiness(pairing).catch((e) => e);
    expect(error).toBeInstanceOf(LocalizedError);
    expect(error.key).toBe('errConnectionCodeInvalid');
    expect(error.cause.message).toMatch(/^INVALID_CONNECTION_CODE:/);
  });

  it('throws other pairing failures converted', async () => {
    fakeBridge({ session_pair: () => { throw 'TRANSIENT: Connection failed.'; } });
    await expect(signInToBusiness(pairing)).rejects.toMatchObject({ code: 'TRANSIENT', message: 'Connection failed.' });
  });

  it('signs a staff member in, sending the device password only when entered', async () => {
    const calls = fakeBridge({ session_login: null, api_request: ok(principal) });
    await signInToBusiness({ server: 'https://shop.example/dashboard', clientId: 'app', email: 'a@b.c', password: 'pw', devicePassword: '' });
    await signInToBusiness({ server: 'shop.example', clientId: 'app', email: 'a@b.c', password: 'pw', devicePassword: 'long-enough' });
    const logins = calls.filter((call) => call.command === 'session_login').map((call) => call.args);
    expect(logins).toEqual([
      { base: 'https://shop.example', clientId: 'app', email: 'a@b.c', password: 'pw' },
      { base: 'https://shop.example', clientId: 'app', email: 'a@b.c', password: 'pw', devicePassword: 'long-enough' },
    ]);
  });

  it('ends the session when /me fails after pairing, and throws that failure', async () => {
    const calls = fakeBridge({ session_pair: null, api_request: { status: 403, body: { message: 'Not staff' } }, session_logout: () => { throw 'Unable to clear saved session'; } });
    const error = await signInToBusiness(pairing).catch((e) => e);
    expect(error).toBeInstanceOf(HttpError);
    expect(error.status).toBe(403);
    expect(calls.map((call) => call.command)).toEqual(['session_pair', 'api_request', 'session_logout']);
    expect(clientState.sessionLive).toBe(false);
  });
});

describe('unlockSavedSession', () => {
  const offline = { tenant: { id: 't1' }, principal, verifiedAt: 1700000000000 };

  it('unlocks online and confirms the session', async () => {
    const warnings = [];
    const remove = onServerWarning((text) => warnings.push(text));
    const calls = fakeBridge({ session_unlock: { base: 'https://shop.example', warning: 'Rewritten' }, api_request: ok(principal) });
    await expect(unlockSavedSession('unlock-pass')).resolves.toEqual(principal);
    remove();
    expect(calls[0]).toEqual({ command: 'session_unlock', args: { password: 'unlock-pass' } });
    expect(clientState).toMatchObject({ serverBase: 'https://shop.example', sessionLive: true });
    expect(warnings).toEqual(['Rewritten']);
  });

  it('takes a plain text answer as the base', async () => {
    fakeBridge({ session_unlock: 'https://shop.example', api_request: ok(principal) });
    await unlockSavedSession('unlock-pass');
    expect(clientState.serverBase).toBe('https://shop.example');
  });

  it('throws the unlock failure as it comes', async () => {
    fakeBridge({ session_unlock: () => { throw 'No saved session. Sign in first.'; } });
    await expect(unlockSavedSession('x')).rejects.toThrow('No saved session. Sign in first.');
  });

  it.each([
    ['no answer', () => { throw 'TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.'; }],
    ['a JSON 503', () => ({ status: 503, body: { message: 'Maintenance' } })],
    ['a JSON 502', () => ({ status: 502, body: {} })],
    ['a JSON 429', () => ({ status: 429, body: null })],
    ['a JSON 408', () => ({ status: 408, body: null })],
  ])('falls back to the offline context on %s', async (name, me) => {
    fakeBridge({ api_request: ok(principal) });
    await apiRequest('/me');
    expect(clientState.sessionLive).toBe(true);
    fakeBridge({ session_unlock: { base: 'https://shop.example' }, api_request: me, offline_context: offline });
    const opened = await unlockSavedSession('unlock-pass');
    expect(opened).toEqual({ ...principal, offlineContext: offline });
    expect(clientState.sessionLive).toBe(false);
  });

  it.each([
    ['SESSION', { status: 401, body: null }],
    ['REJECTED', { status: 403, body: { message: 'Permission denied: sales:view' } }],
    ['UNCERTAIN', { status: 409, body: { code: 'IDEMPOTENCY_IN_FLIGHT' } }],
    ['SESSION', () => { throw 'SESSION_EXPIRED: Your session expired. Sign in again.'; }],
  ])('throws a %s failure of /me without looking offline', async (failureClass, me) => {
    const calls = fakeBridge({ session_unlock: { base: 'https://shop.example' }, api_request: me, offline_context: offline });
    const error = await unlockSavedSession('unlock-pass').catch((e) => e);
    expect(classifyFailure(error)).toBe(failureClass);
    expect(calls.map((call) => call.command)).toEqual(['session_unlock', 'api_request']);
  });

  it('throws the /me failure when there is no offline context either', async () => {
    fakeBridge({
      session_unlock: { base: 'https://shop.example' },
      api_request: { status: 503, body: { message: 'Maintenance' } },
      offline_context: () => { throw 'Offline authorization has expired. Reconnect and sign in.'; },
    });
    await expect(unlockSavedSession('unlock-pass')).rejects.toMatchObject({ status: 503, message: 'Maintenance' });
  });
});

describe('endSession and storeOfflineContext', () => {
  it('signs out and converts the native error', async () => {
    const calls = fakeBridge({ session_logout: null });
    await endSession();
    expect(calls).toEqual([{ command: 'session_logout', args: {} }]);
    fakeBridge({ session_logout: () => { throw 'Unable to clear saved session'; } });
    await expect(endSession()).rejects.toThrow('Unable to clear saved session');
  });

  it('caches the context only while the server confirms the session', async () => {
    const warnings = [];
    const remove = onServerWarning((text) => warnings.push(text));
    const calls = fakeBridge({ cache_offline_context: 'Saved in memory only', api_request: ok(principal) });
    await storeOfflineContext({ tenant: { id: 't1' } });
    expect(calls).toEqual([]);
    await apiRequest('/me');
    await storeOfflineContext({ tenant: { id: 't1' } });
    remove();
    expect(calls[1]).toEqual({ command: 'cache_offline_context', args: { context: { tenant: { id: 't1' } } } });
    expect(warnings).toEqual(['Saved in memory only']);
  });
});
