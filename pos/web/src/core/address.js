// The sign-in form's rules for the business address and the cashier
// connection code, and the one check for images named by the server.

import { clientState } from './client-state.js';
import { LocalizedError } from './errors.js';

const PRIVATE_PREFIX = /^(10\.|192\.168\.|172\.(1[6-9]|2[0-9]|3[01])\.)/;
const LOCAL_TEXT = /^(localhost|127\.0\.0\.1|\[::1\])/;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const LOCAL_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);

function refuse(key) {
  return new LocalizedError(key);
}

function parse(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** The business origin typed into the sign-in form, or a LocalizedError. */
export function normalizeBusinessAddress(typed) {
  const text = String(typed ?? '').trim();
  if (text === '' || /\s/.test(text)) {
    throw refuse('errBusinessUrlRequired');
  }
  const local = LOCAL_TEXT.test(text) || PRIVATE_PREFIX.test(text);
  const url = parse(SCHEME.test(text) ? text : `${local ? 'http' : 'https'}://${text}`);
  if (!url) {
    throw refuse('errBusinessUrlInvalid');
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    throw refuse('errBusinessUrlInvalid');
  }
  if (url.username !== '' || url.password !== '' || url.hostname === '') {
    throw refuse('errBusinessUrlCredentials');
  }
  if (url.protocol === 'http:' && !LOCAL_HOSTS.has(url.hostname) && !PRIVATE_PREFIX.test(url.hostname)) {
    throw refuse('errBusinessHttps');
  }
  return url.origin;
}

function asciiDigit(char) {
  const code = char.codePointAt(0);
  return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
}

/** The code with Arabic-Indic digits made ASCII and blanks and "-" removed. */
export function normalizeConnectionCode(typed) {
  return String(typed ?? '')
    .replace(/[\u0660-\u0669\u06f0-\u06f9]/g, asciiDigit)
    .replace(/[\s-]/g, '');
}

// The connection token of earlier releases: this prefix and 32 random bytes
// in URL-safe Base64 without padding.
export const LEGACY_TOKEN = /^tavc_[A-Za-z0-9_-]{43}$/;

/** The 12 digits of a cashier connection code, or a LocalizedError. */
export function checkConnectionCode(typed) {
  const trimmed = String(typed ?? '').trim();
  const code = normalizeConnectionCode(trimmed);
  if (/^[0-9]{12}$/.test(code)) {
    return code;
  }
  if (/^([0-9]{8}|[0-9]{16})$/.test(code) || LEGACY_TOKEN.test(trimmed)) {
    throw refuse('errConnectionCodeLegacy');
  }
  throw refuse('errConnectionCodeFormat');
}

/** An image address from the server made absolute, or null unless plain http(s). */
export function safeImageUrl(address, base = clientState.serverBase) {
  if (address === undefined || address === null || String(address).trim() === '') {
    return null;
  }
  let url;
  try {
    url = base ? new URL(String(address), base) : new URL(String(address));
  } catch {
    return null;
  }
  const plain = (url.protocol === 'https:' || url.protocol === 'http:') && url.username === '' && url.password === '';
  return plain ? url.href : null;
}
