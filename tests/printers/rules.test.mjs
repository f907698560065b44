// The page's pure rules, from the shipped script loaded as it is (it
// requires page-common.js beside it).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { runInNewContext } from 'node:vm';
import { describe, expect, test } from 'vitest';

function loadPage() {
  const file = new URL('../../dist/printers.js', import.meta.url);
  const source = readFileSync(file, 'utf8');
  const module = { exports: {} };
  runInNewContext(source, { module, require: createRequire(file) }, { filename: 'printers.js' });
  return module.exports;
}

const page = loadPage();

describe('texts', () => {
  test('both languages have every text and every error', () => {
    expect(Object.keys(page.TEXTS.ar).sort()).toEqual(Object.keys(page.TEXTS.en).sort());
    expect(Object.keys(page.ERRORS.ar).sort()).toEqual(Object.keys(page.ERRORS.en).sort());
    expect(Object.keys(page.TEXTS.en)).toHaveLength(15);
    expect(Object.keys(page.ERRORS.en)).toHaveLength(8);
  });

  test.each([
    ['printer-context', 'en', 'Open this screen from the signed-in business’s receipt printer settings (Desktop printer approvals), then try again.'],
    ['printer-width', 'ar', 'اختر ورق 58 مم أو 80 مم.'],
    ['wrong-window', 'en', 'We couldn’t update printer approvals. Open this screen from the signed-in business printer settings and try again.'],
    ['printer-unsupported', 'ar', 'ما قدرنا نحدّث اعتماد الطابعات. افتح هذي الشاشة من إعدادات الطباعة في المنشأة بعد تسجيل الدخول، وجرّب مرة ثانية.'],
    ['Command "printer_preferences" got an invalid argument', 'en', page.ERRORS.en.failure],
    ['constructor', 'en', page.ERRORS.en.failure],
    [undefined, 'en', page.ERRORS.en.failure],
    ['printer-select', 'fr', 'Choose a printer first.'],
  ])('%s in %s', (code, language, expected) => {
    expect(page.errorText(language, code)).toBe(expected);
  });
});

describe('chooseLanguage', () => {
  test.each([
    ['ar', 'en-US', 'ar'],
    ['en', 'ar-SA', 'en'],
    ['fr', 'ar-SA', 'en'],
    ['', 'ar', 'en'],
    [null, 'ar-EG', 'ar'],
    [null, 'AR', 'ar'],
    [null, 'en-GB', 'en'],
    [null, undefined, 'en'],
  ])('stored %j, browser %j', (stored, browser, expected) => {
    expect(page.chooseLanguage(stored, browser)).toBe(expected);
  });
});

describe('rows and requests', () => {
  test.each([
    [{ connectionType: 'SYSTEM', systemName: 'Front desk' }, 'Front desk'],
    [{ connectionType: 'NETWORK', host: '192.168.1.50', port: 9100 }, '192.168.1.50:9100'],
    [null, null],
    [{ connectionType: 'NETWORK', host: '192.168.1.50' }, null],
    [{ connectionType: 'SYSTEM', systemName: 7 }, null],
    ['{"connectionType":"SYSTEM"}', null],
  ])('destination %j', (destination, expected) => {
    expect(page.destinationName(destination)).toBe(expected);
  });

  test('a row names the printer, the width and the drawer', () => {
    const approval = { destination: { connectionType: 'SYSTEM', systemName: 'Bar' }, width: '58mm', drawer: true };
    expect(page.approvalLine('en', approval)).toBe('Bar · 58 mm · Allow this printer to open a connected cash drawer');
    expect(page.approvalLine('en', { ...approval, drawer: false })).toBe('Bar · 58 mm');
    expect(page.approvalLine('en', { destination: null, width: '80mm', drawer: false })).toBe('— · 80 mm');
  });

  test('the context line leaves an empty name out', () => {
    expect(page.contextLine({ origin: 'https://a.example', tenantName: 'A' })).toBe('https://a.example · A');
    expect(page.contextLine({ origin: 'https://a.example', tenantName: '' })).toBe('https://a.example');
    expect(page.contextLine(null)).toBe('');
  });

  test('an approval carries the last list’s business, or none', () => {
    const form = { type: 'NETWORK', queue: 'Front desk', host: ' 192.168.1.50 ', port: '9101', width: '58mm', drawer: true };
    expect(page.approveRequest({ origin: 'https://a.example', tenantId: 't', tenantName: 'A' }, form)).toEqual({
      operation: 'APPROVE',
      origin: 'https://a.example',
      tenantId: 't',
      destination: { connectionType: 'NETWORK', host: '192.168.1.50', port: 9101 },
      width: '58mm',
      drawer: true,
    });
    expect(page.approveRequest(null, { ...form, type: 'SYSTEM', drawer: false })).toEqual({
      operation: 'APPROVE',
      destination: { connectionType: 'SYSTEM', systemName: 'Front desk' },
      width: '58mm',
      drawer: false,
    });
  });
});
