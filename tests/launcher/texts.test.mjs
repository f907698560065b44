// The page's pure rules: templates, hosts, languages, texts by code, counts
// and what a failed attempt leads to. The shipped script is loaded as it is,
// in a context of its own where `module` exists, so it hands out its
// functions instead of starting the page; it requires page-common.js beside it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { runInNewContext } from 'node:vm';
import { describe, expect, test } from 'vitest';

function loadLauncher() {
  const file = new URL('../../dist/connection.js', import.meta.url);
  const source = readFileSync(file, 'utf8');
  const module = { exports: {} };
  runInNewContext(source, { module, require: createRequire(file), URL }, { filename: 'connection.js' });
  return module.exports;
}

const launcher = loadLauncher();
const LANGUAGES = ['en', 'ar'];

describe('fillTemplate', () => {
  test.each([
    ['Connecting to {host}…', { host: 'shop.example.com' }, 'Connecting to shop.example.com…'],
    ['{a}{b}{a}', { a: 'x', b: 'y' }, 'xyx'],
    ['count {count}', { count: 0 }, 'count 0'],
    ['missing {host}.', {}, 'missing .'],
    ['null {host}.', { host: null }, 'null .'],
    ['inherited {constructor}{toString}{__proto__}', {}, 'inherited '],
    ['not names { host } {ho-st} {}', { host: 'h', 'ho-st': 'h' }, 'not names { host } {ho-st} {}'],
    ['digits and underscore {a_1}', { a_1: 'ok' }, 'digits and underscore ok'],
    ['markup stays text {v}', { v: '<b>x</b>' }, 'markup stays text <b>x</b>'],
    ['no second pass {v}', { v: '{w}', w: 'bad' }, 'no second pass {w}'],
    ['left to right {v} {w}', { v: '{w}', w: 'W' }, 'left to right {w} W'],
    ['{host} {saved}', { host: '{saved}', saved: 'old.example' }, '{saved} old.example'],
  ])('%s with %j', (template, values, expected) => {
    expect(launcher.fillTemplate(template, values)).toBe(expected);
  });
});

describe('hostOf', () => {
  test.each([
    ['shop.example.com', 'shop.example.com'],
    ['https://shop.example.com/dashboard', 'shop.example.com'],
    ['https://shop.example.com:8443/dashboard', 'shop.example.com:8443'],
    ['https://shop.example.com:443/', 'shop.example.com'],
    ['http://shop.example.com:80', 'shop.example.com'],
    ['http://shop.example.com:443', 'shop.example.com:443'],
    ['SHOP.Example.COM', 'shop.example.com'],
    ['  shop.example.com/dashboard?x=1#y  ', 'shop.example.com'],
    ['user:secret@shop.example.com', 'shop.example.com'],
    ['bücher.example', 'xn--bcher-kva.example'],
    ['https://[::1]:9000/', '[::1]:9000'],
    ['shop.example.com:99999', 'shop.example.com:99999'],
    ['exa mple.com', 'exa mple.com'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['', ''],
    ['file:///etc/passwd', 'file:///etc/passwd'],
  ])('%j shows %j', (address, expected) => {
    expect(launcher.hostOf(address)).toBe(expected);
  });
});

describe('chooseLanguage', () => {
  test.each([
    [null, 'en-US', 'en'],
    [null, 'ar', 'ar'],
    [null, 'ar-SA', 'ar'],
    [null, 'AR-eg', 'ar'],
    [null, 'fr-FR', 'en'],
    [null, undefined, 'en'],
    [null, 'arn', 'ar'],
    ['ar', 'en-US', 'ar'],
    ['en', 'ar-SA', 'en'],
    ['fr', 'ar-SA', 'en'],
    ['AR', 'ar-SA', 'en'],
    ['', 'ar-SA', 'en'],
  ])('stored %j, browser %j: %j', (stored, browser, expected) => {
    expect(launcher.chooseLanguage(stored, browser)).toBe(expected);
  });
});

describe('texts', () => {
  test('both languages have the same keys and no empty text', () => {
    for (const table of [launcher.TEXTS, launcher.ERRORS]) {
      expect(Object.keys(table.ar).sort()).toEqual(Object.keys(table.en).sort());
      for (const language of LANGUAGES) {
        for (const [key, value] of Object.entries(table[language])) {
          expect(value.trim(), `${language}.${key}`).not.toBe('');
        }
      }
    }
  });

  test('the heading has two lines and `replaces` begins with a space', () => {
    for (const language of LANGUAGES) {
      expect(launcher.TEXTS[language].title.split('\n')).toHaveLength(2);
      expect(launcher.TEXTS[language].replaces.startsWith(' ')).toBe(true);
    }
  });

  test('the address-path text names the example domain of the placeholder', () => {
    const page = readFileSync(new URL('../../dist/index.html', import.meta.url), 'utf8');
    const placeholder = /placeholder="https:\/\/([^"]+)"/.exec(page)[1];
    for (const language of LANGUAGES) {
      expect(launcher.errorText(language, 'address-path')).toContain(placeholder);
    }
  });

  test.each(['unknown-code', '', 'constructor', '__proto__', 'toString', 'hasOwnProperty', 'cancelled', '<b>x</b>'])(
    'code %j has no entry and reads as the failed text',
    (code) => {
      for (const language of LANGUAGES) {
        expect(launcher.errorText(language, code)).toBe(launcher.ERRORS[language].failed);
      }
    },
  );

  test.each([null, undefined, 42, { code: 'unreachable' }])('a failure value %j reads as the failed text', (code) => {
    expect(launcher.errorText('en', code)).toBe(launcher.ERRORS.en.failed);
  });

  test('each code of the commands has a text of its own in each language', () => {
    const codes = [
      'address-empty', 'address-invalid', 'address-https', 'address-parameters', 'address-path',
      'saved-unreadable', 'settings-unavailable', 'settings-save', 'workspace-open', 'documents-open',
      'connection-init', 'unreachable', 'unavailable', 'print-boundary', 'window-failed', 'pos-failed',
    ];
    for (const language of LANGUAGES) {
      for (const code of codes) {
        expect(launcher.errorText(language, code), `${language} ${code}`).not.toBe(
          launcher.ERRORS[language].failed,
        );
      }
    }
    expect(launcher.errorText('en', 'settings-save')).toBe(launcher.errorText('en', 'settings-unavailable'));
  });
});

describe('pendingCountFrom', () => {
  test.each([
    [3, 3],
    [1, 1],
    [100000, 100000],
    [0, 0],
    [-1, 0],
    [1.5, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ['3', 0],
    [null, 0],
    [undefined, 0],
    [true, 0],
    [[3], 0],
  ])('%j counts as %j', (value, expected) => {
    expect(launcher.pendingCountFrom(value)).toBe(expected);
  });
});

describe('failureOutcome', () => {
  const en = launcher.ERRORS.en;
  const retry = launcher.TEXTS.en.retry;
  const offline = launcher.TEXTS.en.offlineSell;
  test.each([
    // code, automatic, POS open -> shows the launcher, retries, English message
    ['unreachable', true, false, true, true, `${en.unreachable} ${retry} ${offline}`],
    ['unavailable', true, false, true, true, `${en.unavailable} ${retry} ${offline}`],
    ['unreachable', false, false, true, false, `${en.unreachable} ${offline}`],
    ['unavailable', false, false, true, false, `${en.unavailable} ${offline}`],
    ['connection-init', true, false, true, false, en['connection-init']],
    ['address-invalid', false, false, true, false, en['address-invalid']],
    ['wrong-window', true, false, true, false, en.failed],
    ['unreachable', true, true, false, false, en.unreachable],
    ['workspace-open', true, true, false, false, en['workspace-open']],
  ])('%s (automatic %s, POS open %s)', (code, automatic, posOpen, show, retries, message) => {
    const outcome = launcher.failureOutcome(code, automatic, posOpen);
    expect(outcome.show).toBe(show);
    expect(outcome.retry).toBe(retries);
    expect(outcome.message('en')).toBe(message);
  });

  test('the message follows the language it is shown in', () => {
    const outcome = launcher.failureOutcome('unreachable', true, false);
    const ar = launcher.TEXTS.ar;
    expect(outcome.message('ar')).toBe(`${launcher.ERRORS.ar.unreachable} ${ar.retry} ${ar.offlineSell}`);
  });
});

describe('prefillMessage', () => {
  const prefill = (host) => launcher.fillTemplate(launcher.TEXTS.en.prefill, { host });
  const replaces = (saved) => launcher.fillTemplate(launcher.TEXTS.en.replaces, { saved });
  test.each([
    ['https://new.example.com/dashboard', null, prefill('new.example.com')],
    ['https://new.example.com/dashboard', '', prefill('new.example.com')],
    ['https://new.example.com/dashboard', '   ', prefill('new.example.com')],
    ['https://new.example.com/dashboard', 'new.example.com', prefill('new.example.com')],
    ['https://new.example.com/dashboard', 'https://NEW.example.com:443/x', prefill('new.example.com')],
    ['https://new.example.com/dashboard', 'old.example.com', prefill('new.example.com') + replaces('old.example.com')],
    ['https://new.example.com/dashboard', 'new.example.com:8443', prefill('new.example.com') + replaces('new.example.com:8443')],
  ])('%s replacing %j', (address, replaced, expected) => {
    expect(launcher.prefillMessage(address, replaced)('en')).toBe(expected);
  });
});
