import { describe, it, expect, beforeEach } from 'vitest';
import { codeError, codeSlots, formatCodeField, validEmail, checkSignIn, signInValues, savedConnection } from './login-form.js';

const arabicIndic = (digits) => digits.replace(/[0-9]/g, (d) => String.fromCodePoint(0x0660 + Number(d)));
const extendedIndic = (digits) => digits.replace(/[0-9]/g, (d) => String.fromCodePoint(0x06f0 + Number(d)));

describe('the cashier connection code', () => {
  it.each([
    ['123456789012', ''],
    ['1234 5678 9012', ''],
    ['1234-5678-9012', ''],
    [arabicIndic('1234 5678 9012'), ''],
    [extendedIndic('1234 5678 9012'), ''],
    ['1234-5678', 'legacyCashierCode'],
    ['12345678', 'legacyCashierCode'],
    ['1234567812345678', 'legacyCashierCode'],
    [`tavc_${'A'.repeat(43)}`, 'legacyCashierCode'],
    ['12345678901', 'invalidCashierCode'],
    ['1234567890123', 'invalidCashierCode'],
    ['12345678901a', 'invalidCashierCode'],
    ['', 'invalidCashierCode'],
  ])('%j gives %j', (typed, key) => {
    expect(codeError(typed)).toBe(key);
  });

  it.each([
    [arabicIndic('1234 5678 9012'), '1234 5678 9012'],
    ['123456789012', '1234 5678 9012'],
    ['  12345  ', '12345'],
    ['1234567890123', '1234567890123'],
  ])('leaving the field with %j shows %j', (typed, shown) => {
    expect(formatCodeField(typed)).toBe(shown);
  });

  it('draws 12 slots, masked unless revealed, with the next one marked', () => {
    const masked = codeSlots('123', false);
    expect(masked.map((slot) => slot.text).join('')).toBe('•••–––––––––');
    expect(masked.findIndex((slot) => slot.next)).toBe(3);
    expect(codeSlots(arabicIndic('123'), true).map((slot) => slot.text).join('')).toBe('123–––––––––');
    expect(codeSlots('123456789012', true).some((slot) => slot.next)).toBe(false);
  });

  it.each(['1234567890123', '12a', 'abc'])('hides the slots for %j', (typed) => {
    expect(codeSlots(typed, true)).toBeNull();
  });
});

describe('the e-mail rule', () => {
  it.each([
    ['amal@example.test', true],
    ['  amal@example.test  ', true],
    ['a@b.c', true],
    ['amal@example', false],
    ['amal.example.test', false],
    ['am al@example.test', false],
    ['amal@@example.test', false],
    ['@example.test', false],
    ['', false],
  ])('%j is %s', (typed, valid) => {
    expect(validEmail(typed)).toBe(valid);
  });
});

const state = (overrides = {}) => ({
  mode: 'code',
  protection: false,
  rememberConnection: false,
  rememberStaff: false,
  devicePassword: '',
  confirmation: '',
  ...overrides,
  form: { server: 'shop.example.com', clientId: '', email: '', password: '', code: '1234 5678 9012', ...overrides.form },
});

describe('the field checks', () => {
  it.each([
    ['a valid code submission', state(), []],
    ['a bad address and code', state({ form: { server: 'http://shop.example.com', code: '123' } }), ['server', 'code']],
    ['an empty account form', state({ mode: 'account', form: { server: '', code: '' } }), ['server', 'clientId', 'email', 'password']],
    ['a short protection password', state({ protection: true, form: { password: '1234567' }, confirmation: '1234567' }), ['password']],
    ['a protection mismatch', state({ protection: true, form: { password: '12345678' }, confirmation: '12345679' }), ['confirmation']],
    ['an empty unlock password', state({ mode: 'unlock' }), ['password']],
    ['a short remembered device password', state({
      mode: 'account', rememberStaff: true, devicePassword: 'short', confirmation: 'other', form: { clientId: 'app', email: 'a@b.co', password: 'secret' },
    }), ['devicePassword', 'confirmation']],
  ])('%s gives errors on %s', (name, given, fields) => {
    expect([...checkSignIn(given).errors.keys()]).toEqual(fields);
  });

  it('refuses a device password equal to the account password', () => {
    const given = state({ mode: 'account', rememberStaff: true, devicePassword: 'same-pass', confirmation: 'same-pass', form: { clientId: 'app', email: 'a@b.co', password: 'same-pass' } });
    expect(checkSignIn(given).errors.get('devicePassword')).toBe('devicePasswordNotAccount');
  });

  it('hands back the origin of the address', () => {
    expect(checkSignIn(state()).server).toBe('https://shop.example.com');
  });
});

describe('the values sent', () => {
  it('carries the normalised code in code mode and devicePassword only for a remembered staff session', () => {
    const code = signInValues(state({ rememberConnection: true, form: { code: arabicIndic('1234 5678 9012'), password: 'device-pass' } }), 'https://s');
    expect(code).toEqual({ server: 'https://s', clientId: '', email: '', password: 'device-pass', code: '123456789012', remember: true });
    const account = state({ mode: 'account', form: { clientId: 'app', email: 'a@b.co', password: 'p' }, devicePassword: 'device-pass' });
    expect(signInValues(account, 'https://s')).not.toHaveProperty('devicePassword');
    expect(signInValues({ ...account, rememberStaff: true }, 'https://s')).toMatchObject({ devicePassword: 'device-pass', code: '', remember: false });
  });
});

describe('the saved connection', () => {
  const storage = new Map();
  beforeEach(() => {
    storage.clear();
    globalThis.localStorage = { getItem: (key) => storage.get(key) ?? null, setItem: (key, value) => storage.set(key, value) };
  });

  it.each([
    [null, { server: '', clientId: '', email: '' }],
    ['not json', { server: '', clientId: '', email: '' }],
    ['[1]', { server: '', clientId: '', email: '' }],
    [JSON.stringify({ server: 'https://s', clientId: 'app', email: 'a@b.co', password: 'x' }), { server: 'https://s', clientId: 'app', email: 'a@b.co' }],
  ])('%j reads as %j', (stored, expected) => {
    if (stored !== null) storage.set('pos-connection', stored);
    expect(savedConnection()).toEqual(expected);
  });
});
