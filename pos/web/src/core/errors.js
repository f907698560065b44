// The POS's vocabulary of failure: text keys, server answers, the errors of
// the native commands, and the four classes that decide elsewhere whether an
// operation is resent, resolved by hand or reported.

import { coreContext } from './context.js';
import { ERROR_TEXTS, PERMISSION_LABELS } from './error-texts.js';
import { COMMAND_TEXTS, commandTextKey } from './command-texts.js';

export const FailureClass = Object.freeze({
  SESSION: 'SESSION',
  UNCERTAIN: 'UNCERTAIN',
  TRANSIENT: 'TRANSIENT',
  REJECTED: 'REJECTED',
});

/** Server codes with which a refused checkout needs a new total. */
export const QUOTE_REFRESH_CODES = Object.freeze(['POS_QUOTE_EXPIRED', 'POS_QUOTE_MISMATCH']);

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** The text of a key in a language, its placeholders filled from params. */
export function textOf(key, params = {}, language = 'en') {
  const table = [ERROR_TEXTS, COMMAND_TEXTS].find((texts) => Object.hasOwn(texts, key));
  const entry = table ? table[key] : null;
  const template = entry ? (language === 'ar' && entry.ar ? entry.ar : entry.en) : String(key);
  const values = params && typeof params === 'object' ? params : {};
  return template.replace(PLACEHOLDER, (whole, name) =>
    Object.hasOwn(values, name) ? String(values[name]) : whole);
}

/** The refusal text for a missing permission, by its label or its area's. */
export function permissionText(permission, language = 'en') {
  const key = String(permission ?? '');
  const area = key.split(':')[0];
  const found = [key, area].find((name) => Object.hasOwn(PERMISSION_LABELS, name));
  if (found === undefined) {
    return textOf('errPermissionGeneric', {}, language);
  }
  const label = PERMISSION_LABELS[found];
  const action = language === 'ar' && label.ar ? label.ar : label.en;
  return textOf('errPermissionAction', { action }, language);
}

/** An error told by a text key; screens show it through errorText. */
export class LocalizedError extends Error {
  constructor(key, params = {}, { language = 'en', cause } = {}) {
    super(textOf(key, params, language), cause === undefined ? undefined : { cause });
    this.name = 'LocalizedError';
    this.key = key;
    this.params = params ?? {};
  }
}

/** Several text keys at once, told together in the current language. */
export class MultiKeyError extends Error {
  constructor(keys) {
    const list = [...keys];
    super(list.map((key) => textOf(key, {}, coreContext.language)).join(' '));
    this.name = 'MultiKeyError';
    this.keys = list;
  }
}

/** An error whose code ("TRANSIENT", "SESSION_EXPIRED") decides its class. */
export class CodedError extends Error {
  constructor(message, code, cause) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = 'CodedError';
    this.code = code;
  }
}

export function codedError(message, code, cause) {
  return new CodedError(message, code, cause);
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

const PERMISSION_MESSAGE = /^Permission denied: ([A-Za-z0-9_:.-]+)$/;

function permissionOf(body, message) {
  const holders = [
    isObject(body.data) ? body.data.messageParams : undefined,
    isObject(body.error) ? body.error.details : undefined,
    body.messageParams,
  ];
  const holder = holders.find((candidate) => candidate !== undefined && candidate !== null);
  const named = isObject(holder) ? text(holder.permission) : null;
  if (named) {
    return named;
  }
  const match = typeof message === 'string' ? PERMISSION_MESSAGE.exec(message.trim()) : null;
  return match ? match[1] : null;
}

/** What a server error body says: { message, code, permission }. */
export function readErrorBody(status, body) {
  if (!isObject(body)) {
    return { message: null, code: null, permission: null };
  }
  const error = isObject(body.error) ? body.error : {};
  const data = isObject(body.data) ? body.data : {};
  const message = text(error.message) ?? text(body.message);
  const code = text(error.code) ?? text(data.code) ?? text(body.code);
  const permission = status === 403 ? permissionOf(body, message) : null;
  return { message, code, permission };
}

/** A server answer outside 200 to 299. */
export class HttpError extends Error {
  constructor(status, body = null) {
    const { message, code, permission } = readErrorBody(status, body);
    super(message ?? `Request failed (${status})`);
    this.name = 'HttpError';
    this.status = status;
    this.code = code;
    this.permission = permission;
    this.body = body;
  }
}

const NATIVE_PREFIXES = ['TRANSIENT', 'SESSION_EXPIRED'];

/** Converts a native command's error, splitting off the two class prefixes. */
export function nativeError(error) {
  const message = typeof error === 'string' ? error : String(error?.message ?? error);
  for (const code of NATIVE_PREFIXES) {
    if (message.startsWith(`${code}:`)) {
      return codedError(message.slice(code.length + 1).trim(), code, error);
    }
  }
  if (error instanceof Error) {
    return error;
  }
  return new Error(message);
}

const UNCERTAIN_ANSWERS = [
  [409, 'IDEMPOTENCY_IN_FLIGHT'],
  [422, 'IDEMPOTENCY_KEY_REUSED'],
  [403, 'IDEMPOTENCY_REPLAY_FORBIDDEN'],
  [503, 'TENDER_PENDING'],
];

function statusOf(error) {
  const status = Number(error?.status);
  return Number.isFinite(status) ? status : 0;
}

/** One of the four failure classes for any error. */
export function classifyFailure(error) {
  const status = statusOf(error);
  const code = error?.code;
  if (code === 'SESSION_EXPIRED' || status === 401) {
    return FailureClass.SESSION;
  }
  if (UNCERTAIN_ANSWERS.some(([s, c]) => status === s && code === c)) {
    return FailureClass.UNCERTAIN;
  }
  if (code === 'TRANSIENT' || status === 0 || status === 408 || status === 429 || status >= 500) {
    return FailureClass.TRANSIENT;
  }
  if (status >= 400 && status <= 499) {
    return FailureClass.REJECTED;
  }
  return FailureClass.TRANSIENT;
}

/**
 * Whether a call got no answer at all: no connection, a time-out, or the
 * connection dropped before the answer. A server's answer with an error
 * status, and any local error, are answers of another kind.
 */
export function isUnanswered(error) {
  return error?.code === FailureClass.TRANSIENT && error?.status === undefined;
}

/** The text to show for an error, in the current language. */
export function errorText(error, language = coreContext.language) {
  if (Array.isArray(error?.keys)) {
    return error.keys.map((key) => textOf(key, {}, language)).join(' ');
  }
  if (typeof error?.key === 'string') {
    return textOf(error.key, error.params, language);
  }
  if (statusOf(error) === 403 && text(error.permission)) {
    return permissionText(error.permission, language);
  }
  if (error && classifyFailure(error) === FailureClass.SESSION) {
    return textOf('errSignInRequired', {}, language);
  }
  if (error?.createsNothing && isUnanswered(error)) return textOf('cmdNothingSent', {}, language);
  return commandText(text(error?.message), language) ?? String(error);
}

/**
 * A command's English sentence in the POS language: its own Arabic text when
 * the POS knows the sentence; else the sentence as it came (screens isolate it).
 */
export function commandText(message, language = coreContext.language) {
  if (message === null || language !== 'ar') return message;
  const known = commandTextKey(message);
  return known ? textOf(known.key, known.params, language) : message;
}

/** Marks an unanswered call that could have created nothing on the server. */
export function markCreatesNothing(error) {
  if (isUnanswered(error)) error.createsNothing = true;
  return error;
}

const OFFLINE_REFUSALS = new Set([
  'OFFLINE_PERIOD_CLOSED',
  'OFFLINE_SESSION_MISMATCH',
  'OFFLINE_WINDOW_EXCEEDED',
  'OFFLINE_SALE_TOO_OLD',
  'OFFLINE_SALE_IN_FUTURE',
]);

/** The text key for the server's refusal of an offline sale. */
export function offlineRefusalKey(code) {
  if (OFFLINE_REFUSALS.has(code)) {
    return `err${code}`;
  }
  if (typeof code === 'string' && code.startsWith('CASH_SESSION_')) {
    return 'errCASH_SESSION';
  }
  return 'errOfflineSyncRefused';
}
