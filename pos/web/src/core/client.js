// The POS's one road to the business server: every call goes through the
// native command api_request, which adds the session's token and the
// idempotency key. The page never sees a token.

import { invoke } from '../bridge.js';
import {
  FailureClass, HttpError, LocalizedError, classifyFailure, markCreatesNothing, nativeError,
} from './errors.js';
import { checkConnectionCode, normalizeBusinessAddress } from './address.js';
import { clientState, resetClientState, setServerBase, setSessionLive } from './client-state.js';

export { clientState, resetClientState };

const INVALID_OPERATION = 'Invalid API operation.';

const warningListeners = new Set();

/** Adds a listener for the session commands' warnings; returns its remover. */
export function onServerWarning(listener) {
  warningListeners.add(listener);
  return () => warningListeners.delete(listener);
}

function passWarning(warning) {
  if (typeof warning !== 'string' || warning.trim() === '') {
    return;
  }
  for (const listener of [...warningListeners]) {
    try {
      listener(warning);
    } catch {
      // One broken listener must not hide the warning from the others.
    }
  }
}

// Bytes no part of an operation may hold: they would end the request line,
// cut the path short or be read as a path separator.
const FORBIDDEN_ANYWHERE = /[\u0000-\u001f\u007f#\\]/;

function hasEncodedUnreserved(route) {
  for (const match of route.matchAll(/%([0-9A-Fa-f]{2})/g)) {
    if (/[A-Za-z0-9\-._~]/.test(String.fromCharCode(parseInt(match[1], 16)))) {
      return true;
    }
  }
  return false;
}

// A ";" starts a path parameter, which servlet-style servers drop before
// routing: "/auth;x/token" and "/.;/auth/token" would reach "/auth/token".
function routeRefused(route) {
  const lowered = route.toLowerCase();
  return (
    route.includes('..') ||
    route.includes(';') ||
    route.split('/').includes('.') ||
    ['%2e', '%2f', '%3b', '%5c'].some((escape) => lowered.includes(escape)) ||
    hasEncodedUnreserved(route)
  );
}

/**
 * Refuses an operation path that could reach anything but the operation it
 * names. The route (before the first "?") may not be disguised in any way a
 * server would decode; the query may hold encoded search texts.
 */
export function checkApiPath(path) {
  const refused =
    typeof path !== 'string' ||
    !path.startsWith('/') ||
    path.startsWith('//') ||
    path.startsWith('/auth/') ||
    FORBIDDEN_ANYWHERE.test(path) ||
    routeRefused(path.split('?')[0]);
  if (refused) {
    throw new Error(INVALID_OPERATION);
  }
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The body an answer stands for: `data` inside an envelope, else itself. */
export function unwrapEnvelope(body) {
  const requestId = isObject(body) && isObject(body.meta) ? body.meta.requestId : undefined;
  const enveloped = (typeof requestId === 'string' && requestId !== '') || typeof requestId === 'number';
  return enveloped && Object.hasOwn(body, 'data') ? body.data : body;
}

async function command(name, args) {
  try {
    return await invoke(name, args);
  } catch (error) {
    throw nativeError(error);
  }
}

const QUOTE_PATH = '/pos/quote';
const createsNothing = (path, method) => method === 'GET' || (method === 'POST' && path === QUOTE_PATH);

/** Calls a server operation; the answer body comes back unwrapped. */
export async function apiRequest(path, { method = 'GET', body, key } = {}) {
  checkApiPath(path);
  let answer;
  try {
    answer = await command('api_request', {
      path,
      method,
      body: body === undefined ? null : body,
      key: key === undefined || key === null ? null : key,
    });
  } catch (error) {
    // A read or a quote that got no answer cannot have been recorded twice.
    if (createsNothing(path, method)) markCreatesNothing(error);
    throw error;
  }
  passWarning(answer?.warning);
  const status = Number(answer?.status);
  if (!Number.isInteger(status)) {
    throw new Error('The desktop bridge gave no server answer.');
  }
  if (status < 200 || status >= 300) {
    throw new HttpError(status, answer.body ?? null);
  }
  if (path === '/me' && method === 'GET') {
    setSessionLive(true);
  }
  return unwrapEnvelope(answer.body ?? null);
}

function hasText(value) {
  return typeof value === 'string' && value !== '';
}

async function pairRegister(origin, form) {
  const code = checkConnectionCode(form.code);
  const remember = form.remember !== false;
  const password = typeof form.password === 'string' ? form.password : '';
  if (remember && [...password].length < 8) {
    throw new LocalizedError('errDevicePasswordMinimum');
  }
  setServerBase(origin);
  setSessionLive(true);
  try {
    passWarning(await invoke('session_pair', { base: origin, code, password, remember }));
  } catch (raw) {
    const error = nativeError(raw);
    if (String(error.code ?? '').includes('INVALID_CONNECTION_CODE') || error.message.includes('INVALID_CONNECTION_CODE')) {
      throw new LocalizedError('errConnectionCodeInvalid', {}, { cause: error });
    }
    throw error;
  }
}

async function signInStaff(origin, form) {
  const devicePassword = hasText(form.devicePassword) ? form.devicePassword : null;
  if (devicePassword !== null && [...devicePassword].length < 8) {
    throw new LocalizedError('errDevicePasswordMinimum');
  }
  setServerBase(origin);
  setSessionLive(true);
  const args = { base: origin, clientId: form.clientId ?? '', email: form.email ?? '', password: form.password ?? '' };
  if (devicePassword !== null) {
    args.devicePassword = devicePassword;
  }
  passWarning(await command('session_login', args));
}

/**
 * Pairs the register with a connection code, or signs a staff member in,
 * then asks the server who is signed in. A failed `/me` leaves no session.
 */
export async function signInToBusiness(form = {}) {
  const origin = normalizeBusinessAddress(form.server);
  if (hasText(typeof form.code === 'string' ? form.code.trim() : '')) {
    await pairRegister(origin, form);
  } else {
    await signInStaff(origin, form);
  }
  try {
    return await apiRequest('/me');
  } catch (error) {
    await endSession().catch(() => {});
    throw error;
  }
}

/**
 * Opens the remembered session with the device unlock password. Offline
 * (a failure that may pass by itself), the cached offline context stands in
 * for the server's confirmation.
 */
export async function unlockSavedSession(password) {
  const opened = await command('session_unlock', { password });
  setServerBase(typeof opened === 'string' ? opened : opened?.base ?? null);
  passWarning(opened?.warning);
  try {
    const principal = await apiRequest('/me');
    setSessionLive(true);
    return principal;
  } catch (failure) {
    if (classifyFailure(failure) !== FailureClass.TRANSIENT) {
      throw failure;
    }
    let context;
    try {
      context = await invoke('offline_context', {});
    } catch {
      throw failure;
    }
    setSessionLive(false);
    return { ...(isObject(context?.principal) ? context.principal : {}), offlineContext: context };
  }
}

/** Signs out on the native side; the session is over for the page too. */
export async function endSession() {
  setSessionLive(false);
  await command('session_logout', {});
}

/** Hands the offline context to the native side while the server confirms the session. */
export async function storeOfflineContext(context) {
  if (!clientState.sessionLive) {
    return;
  }
  passWarning(await command('cache_offline_context', { context }));
}
