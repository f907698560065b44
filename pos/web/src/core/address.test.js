import { afterEach, describe, expect, it } from 'vitest';
import {
  LEGACY_TOKEN, checkConnectionCode, normalizeBusinessAddress, normalizeConnectionCode, safeImageUrl,
} from './address.js';
import { resetClientState, setServerBase } from './client-state.js';

afterEach(() => resetClientState());

function keyOf(run) {
  try {
    run();
  } catch (error) {
    return error.key;
  }
  return null;
}

describe('normalizeBusinessAddress', () => {
  it.each([
    ['shop.example', 'https://shop.example'],
    ['  shop.example/dashboard?x=1  ', 'https://shop.example'],
    ['HTTPS://Shop.Example:443/', 'https://shop.example'],
    ['https://shop.example:8443/a', 'https://shop.example:8443'],
    ['localhost:3000', 'http://localhost:3000'],
    ['127.0.0.1:8080/x', 'http://127.0.0.1:8080'],
    ['[::1]:5173', 'http://[::1]:5173'],
    ['10.0.0.5', 'http://10.0.0.5'],
    ['192.168.1.20:81', 'http://192.168.1.20:81'],
    ['172.16.0.1', 'http://172.16.0.1'],
    ['172.31.9.9', 'http://172.31.9.9'],
    ['172.32.0.1', 'https://172.32.0.1'],
    ['http://localhost', 'http://localhost'],
    ['https://localhost:3000', 'https://localhost:3000'],
  ])('%j gives %s', (typed, origin) => {
    expect(normalizeBusinessAddress(typed)).toBe(origin);
  });

  it.each([
    ['', 'errBusinessUrlRequired'],
    ['   ', 'errBusinessUrlRequired'],
    [undefined, 'errBusinessUrlRequired'],
    ['shop .example', 'errBusinessUrlRequired'],
    ['https://', 'errBusinessUrlInvalid'],
    ['shop.example:99999', 'errBusinessUrlInvalid'],
    ['ftp://shop.example', 'errBusinessUrlInvalid'],
    ['javascript://shop.example', 'errBusinessUrlInvalid'],
    ['https://user:pw@shop.example', 'errBusinessUrlCredentials'],
    ['user@shop.example', 'errBusinessUrlCredentials'],
    ['http://shop.example', 'errBusinessHttps'],
    ['http://172.32.0.1', 'errBusinessHttps'],
    ['http://localhost.evil.example', 'errBusinessHttps'],
  ])('%j is refused with %s', (typed, key) => {
    expect(keyOf(() => normalizeBusinessAddress(typed))).toBe(key);
  });
});

describe('connection codes', () => {
  it.each([
    ['1234-5678-9012', '123456789012'],
    ['1234 5678 9012', '123456789012'],
    ['1234-5678 9012', '123456789012'],
    ['  123456789012  ', '123456789012'],
    ['\u0661\u0662\u0663\u0664-\u0665\u0666\u0667\u0668-\u0669\u0660\u0661\u0662', '123456789012'],
    ['\u06f1\u06f2\u06f3\u06f4 \u06f5\u06f6\u06f7\u06f8 \u06f9\u06f0\u06f1\u06f2', '123456789012'],
    ['1234\u00a05678\t9012', '123456789012'],
  ])('accepts %j as %s', (typed, digits) => {
    expect(checkConnectionCode(typed)).toBe(digits);
  });

  const token = `tavc_${'A1b2-_'.repeat(7)}x`;
  it.each([
    ['1234-5678', 'errConnectionCodeLegacy'],
    ['\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668', 'errConnectionCodeLegacy'],
    ['1234 5678 9012 3456', 'errConnectionCodeLegacy'],
    [` ${token} `, 'errConnectionCodeLegacy'],
    [`${token}x`, 'errConnectionCodeFormat'],
    [`TAVC_${token.slice(5)}`, 'errConnectionCodeFormat'],
    [`tavc_${'a'.repeat(42)}=`, 'errConnectionCodeFormat'],
    ['12345678901', 'errConnectionCodeFormat'],
    ['1234567890123', 'errConnectionCodeFormat'],
    ['1234-5678-901a', 'errConnectionCodeFormat'],
    ['\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18\uff19\uff10\uff11\uff12', 'errConnectionCodeFormat'],
    ['', 'errConnectionCodeFormat'],
  ])('refuses %j with %s', (typed, key) => {
    expect(keyOf(() => checkConnectionCode(typed))).toBe(key);
  });

  it('knows the older token form', () => {
    expect(token).toHaveLength(48);
    expect(LEGACY_TOKEN.test(token)).toBe(true);
  });

  it('normalizes digits and separators without checking', () => {
    expect(normalizeConnectionCode(' \u0661-2 \u06f3 ')).toBe('123');
    expect(normalizeConnectionCode(null)).toBe('');
  });
});

describe('safeImageUrl', () => {
  it.each([
    ['/media/logo.png', 'https://shop.example/media/logo.png'],
    ['logo.png', 'https://shop.example/logo.png'],
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['http://cdn.example/a.png', 'http://cdn.example/a.png'],
    ['//cdn.example/a.png', 'https://cdn.example/a.png'],
    ['', null],
    [null, null],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    ['https://user:pw@cdn.example/a.png', null],
    ['https://[bad', null],
  ])('%j gives %s', (address, expected) => {
    setServerBase('https://shop.example');
    expect(safeImageUrl(address)).toBe(expected);
  });

  it('takes only absolute addresses without a session', () => {
    expect(safeImageUrl('/media/logo.png')).toBeNull();
    expect(safeImageUrl('https://cdn.example/a.png')).toBe('https://cdn.example/a.png');
  });
});
