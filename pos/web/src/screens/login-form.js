// The sign-in form's own rules: the code check and its 12 slots, the e-mail
// rule and the field checks in the order their errors are focused.
import { checkConnectionCode, normalizeBusinessAddress, normalizeConnectionCode } from '../core/address.js';
import { readStored, CONNECTION_KEY } from '../state/pos-state.js';

export const CODE_LENGTH = 12;
export const MIN_DEVICE_PASSWORD = 8;

/** The saved {server, clientId, email}, or an empty record when unreadable. */
export function savedConnection() {
  let value = {};
  try {
    value = JSON.parse(readStored(CONNECTION_KEY) ?? '{}');
  } catch {
    value = {};
  }
  const record = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  const text = (name) => (typeof record[name] === 'string' ? record[name] : '');
  return { server: text('server'), clientId: text('clientId'), email: text('email') };
}

/** The text key of a code's error, or '' for a valid code. */
export function codeError(typed) {
  const code = normalizeConnectionCode(String(typed ?? '').trim());
  if (/^([0-9]{8}|[0-9]{16})$/.test(code)) return 'legacyCashierCode';
  try {
    checkConnectionCode(typed);
    return '';
  } catch (failure) {
    return failure?.key === 'errConnectionCodeLegacy' ? 'legacyCashierCode' : 'invalidCashierCode';
  }
}

/** The slots drawn over the code field, or null when the code is not plain digits up to 12. */
export function codeSlots(typed, revealed) {
  const code = normalizeConnectionCode(typed);
  if (!/^[0-9]*$/.test(code) || code.length > CODE_LENGTH) return null;
  return Array.from({ length: CODE_LENGTH }, (_, index) => ({
    text: index < code.length ? (revealed ? code[index] : '•') : '–',
    filled: index < code.length,
    next: index === code.length,
  }));
}

/** The field's text after it loses the focus: 4-4-4 for a full code, else trimmed. */
export function formatCodeField(typed) {
  const code = normalizeConnectionCode(typed);
  if (/^[0-9]{12}$/.test(code)) return `${code.slice(0, 4)} ${code.slice(4, 8)} ${code.slice(8)}`;
  return String(typed ?? '').trim();
}

export function validEmail(typed) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(String(typed ?? '').trim());
}

/**
 * The field errors of a submission, in the order of the checks, and the
 * normalised address. `state` holds mode, protection, form, rememberStaff,
 * devicePassword and confirmation.
 */
export function checkSignIn(state) {
  const { mode, protection, form } = state;
  const errors = new Map();
  let server = form.server;
  if (!protection && mode !== 'unlock') {
    try {
      server = normalizeBusinessAddress(form.server);
    } catch {
      errors.set('server', 'invalidBusinessUrl');
    }
    if (mode === 'code') {
      const problem = codeError(form.code);
      if (problem) errors.set('code', problem);
    }
    if (mode === 'account') {
      if (String(form.clientId ?? '').trim() === '') errors.set('clientId', 'requiredField');
      if (!validEmail(form.email)) errors.set('email', 'invalidEmail');
    }
  }
  if (protection || mode === 'account' || mode === 'unlock') {
    if (form.password === '') errors.set('password', 'requiredField');
    else if (protection && [...form.password].length < MIN_DEVICE_PASSWORD) errors.set('password', 'devicePasswordMinimum');
    if (protection && form.password !== state.confirmation) errors.set('confirmation', 'devicePasswordsDiffer');
  }
  if (mode === 'account' && state.rememberStaff) {
    if ([...state.devicePassword].length < MIN_DEVICE_PASSWORD) errors.set('devicePassword', 'devicePasswordMinimum');
    else if (state.devicePassword === form.password) errors.set('devicePassword', 'devicePasswordNotAccount');
    if (state.devicePassword !== state.confirmation) errors.set('confirmation', 'devicePasswordsDiffer');
  }
  return { errors, server };
}

/** What completeSignIn receives: devicePassword only for a remembered staff session. */
export function signInValues(state, server) {
  const { mode, form } = state;
  const values = {
    server,
    clientId: form.clientId,
    email: form.email,
    password: form.password,
    code: mode === 'code' ? normalizeConnectionCode(form.code) : '',
    remember: mode === 'code' && state.rememberConnection,
  };
  if (mode === 'account' && state.rememberStaff) values.devicePassword = state.devicePassword;
  return values;
}
