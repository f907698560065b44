import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { nextTick } from 'vue';
import { posState } from './pos-state.js';
import {
  installPageEvents, applyLanguage, formatDateTime, localName, humanize, noticeText,
} from './page.js';
import { installBridge, fakeServer, signedInRegister, MEMBER } from './test-support.js';

let uninstall;
let stored;

beforeEach(() => {
  stored = new Map();
  globalThis.localStorage = { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => stored.set(key, value) };
  installBridge();
  signedInRegister();
});

afterEach(() => {
  uninstall?.();
  uninstall = null;
  posState.language = 'en';
  delete globalThis.localStorage;
});

describe('page events', () => {
  it('keeps one banner: the newest of the error and the notice replaces the other', () => {
    uninstall = installPageEvents({});
    posState.notice = 'sent';
    posState.error = 'Enter a reason before reprinting. Check the printer for an earlier copy.';
    expect([posState.error !== '', posState.notice]).toEqual([true, '']);
    posState.notice = { key: 'noticeRecoveredSale', params: { number: 'S-1' } };
    expect([posState.error, posState.notice.key]).toEqual(['', 'noticeRecoveredSale']);
    posState.error = '';
    expect(posState.notice.key).toBe('noticeRecoveredSale');
    posState.notice = '';
  });

  it('stores the language and sets the document direction', () => {
    const doc = { documentElement: {} };
    applyLanguage('ar', doc);
    expect(doc.documentElement).toEqual({ lang: 'ar', dir: 'rtl' });
    expect(stored.get('pos-language')).toBe('ar');
    applyLanguage('en', doc);
    expect(doc.documentElement.dir).toBe('ltr');
  });

  it('sets the starting language on the page without remembering it as a choice', async () => {
    const doc = globalThis.document;
    globalThis.document = { documentElement: {} };
    try {
      posState.language = 'ar';
      uninstall = installPageEvents(new EventTarget());
      expect(globalThis.document.documentElement).toEqual({ lang: 'ar', dir: 'rtl' });
      expect(stored.has('pos-language')).toBe(false);
      posState.language = 'en';
      await nextTick();
      expect(stored.get('pos-language')).toBe('en');
      expect(globalThis.document.documentElement.dir).toBe('ltr');
    } finally {
      globalThis.document = doc;
    }
  });

  it('follows the browser going offline and online (online once /me answers)', async () => {
    installBridge({ server: fakeServer().on('GET', '/me', MEMBER) });
    const target = new EventTarget();
    uninstall = installPageEvents(target);
    posState.quote = { total: 1 };
    target.dispatchEvent(new Event('offline'));
    expect([posState.online, posState.quote]).toEqual([false, null]);
    target.dispatchEvent(new Event('online'));
    await vi.waitFor(() => expect(posState.online).toBe(true));
    posState.language = 'ar';
    await nextTick();
    expect(stored.get('pos-language')).toBe('ar');
  });
});

describe('display helpers', () => {
  it.each([
    ['en', '2026-03-01T09:05:00Z', 'Asia/Riyadh', '01/03/2026, 12:05'],
    ['en', '2026-03-01T09:05:00Z', 'Not/AZone', expect.stringMatching(/^01\/03\/2026/)],
    ['en', '', undefined, null],
    ['en', 'not a date', undefined, null],
  ])('formatDateTime %s %s %s', (language, value, zone, expected) => {
    expect(formatDateTime(value, language, zone)).toEqual(expected);
  });

  it('formats Arabic dates with Latin digits', () => {
    expect(formatDateTime('2026-03-01T09:05:00Z', 'ar', 'Asia/Riyadh')).toMatch(/2026/);
  });

  it.each([
    [{ name: 'Tea', nameAr: 'شاي' }, 'ar', 'شاي'],
    [{ name: 'Tea', nameAr: 'شاي' }, 'en', 'Tea'],
    [{ nameAr: 'شاي' }, 'en', 'شاي'],
    [{ name: 'Tea' }, 'ar', 'Tea'],
  ])('localName %j in %s', (item, language, name) => {
    expect(localName(item, language)).toBe(name);
  });

  it.each([['NEEDS_RECONCILIATION', 'Needs reconciliation'], ['cash--in_out', 'Cash in out'], ['', '']])('humanize %s', (code, words) => {
    expect(humanize(code)).toBe(words);
  });

  it('fills a notice, formatting its dates', () => {
    expect(noticeText({ key: 'noticeCachedCatalogue', params: { time: '2026-03-01T09:05:00Z' }, dates: ['time'] }))
      .toBe('Using cached catalogue from 01/03/2026, 12:05. Reconnect before confirming payment.');
    expect(noticeText('noticeOfflineUnavailable')).toBe('Offline selling is unavailable on this register: its offline data could not be saved.');
    expect(noticeText('')).toBe('');
  });
});
