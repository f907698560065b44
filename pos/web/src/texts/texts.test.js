import { describe, it, expect, afterEach } from 'vitest';
import { interfaceTexts, translate, statusLabel, outcomeLabel, labelled, lookupText } from './index.js';
import { INTERFACE_TEXTS } from './interface-texts.js';
import { ERROR_TEXTS } from '../core/error-texts.js';
import { posState } from '../state/pos-state.js';

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();
const arabic = /[\u0600-\u06ff]/;

afterEach(() => { posState.language = 'en'; });

describe('the interface text table', () => {
  it('holds the 353 interface keys and the 86 error keys', () => {
    expect(Object.keys(INTERFACE_TEXTS)).toHaveLength(353);
    expect(Object.keys(ERROR_TEXTS)).toHaveLength(86);
    for (const key of [...Object.keys(INTERFACE_TEXTS), ...Object.keys(ERROR_TEXTS)]) expect(interfaceTexts).toHaveProperty(key);
  });

  it.each(Object.entries(interfaceTexts))('%s has English and Arabic with the same placeholders', (key, [en, ar]) => {
    expect(en.trim()).not.toBe('');
    expect(ar.trim()).not.toBe('');
    expect(ar).toMatch(arabic);
    expect(placeholders(ar)).toEqual(placeholders(en));
  });

  it('interface texts carry no placeholder, but for the notice the state layer fills', () => {
    const withPlaceholder = Object.entries(INTERFACE_TEXTS).filter(([, [en]]) => placeholders(en).length).map(([key]) => key);
    expect(withPlaceholder).toEqual(['offlineSavedNotice']);
  });

  it.each(Object.entries(ERROR_TEXTS))('the error text of %s replaces the interface text', (key, { en, ar }) => {
    expect(interfaceTexts[key]).toEqual([en, ar]);
  });
});

describe('translate', () => {
  it.each([
    ['en', 'startShift', 'Start shift'],
    ['ar', 'startShift', 'بدء الوردية'],
    ['en', 'moneyMayBeCollected', ERROR_TEXTS.moneyMayBeCollected.en],
    ['ar', 'moneyMayBeCollected', ERROR_TEXTS.moneyMayBeCollected.ar],
    ['en', 'errNoLocation', ERROR_TEXTS.errNoLocation.en],
    ['en', 'noSuchKey', 'noSuchKey'],
    ['ar', 'noSuchKey', 'noSuchKey'],
    ['en', 'constructor', 'constructor'],
  ])('in %s, %s reads %s', (language, key, text) => {
    posState.language = language;
    expect(translate(key)).toBe(text);
  });

  it('shows the key itself in Arabic when the Arabic text is empty, never the English', () => {
    const table = { sample: ['Sample', ''] };
    expect(lookupText(table, 'sample', 'ar')).toBe('sample');
    expect(lookupText(table, 'sample', 'en')).toBe('Sample');
    posState.language = 'ar';
    for (const key of Object.keys(interfaceTexts)) expect(translate(key)).toBe(interfaceTexts[key][1]);
  });

  it('joins a number after a colon', () => {
    expect(labelled('recovery', 3)).toBe('Pending operations: 3');
  });
});

describe('statusLabel', () => {
  it.each([
    ['status', 'QUEUED', 'Waiting to sync'],
    ['status', 'NEEDS_RECONCILIATION', 'Needs reconciliation'],
    ['status', 'RESOLVED', 'Resolved'],
    ['orderStatus', 'SENT_TO_KITCHEN', 'Sent to kitchen'],
    ['orderType', 'DINE_IN', 'Dine in'],
    ['saleStatus', 'REFUNDED', 'Refunded'],
    ['printKind', 'CASH_DRAWER', 'Cash drawer'],
    ['printStatus', 'UNCERTAIN', 'Check the printer'],
    ['method', 'BANK_TRANSFER', 'Bank transfer'],
    ['method', 'MOBILE-WALLET__PAY', 'Mobile wallet pay'],
    ['method', '', ''],
    ['method', null, ''],
    ['method', undefined, ''],
  ])('%s %s gives %j', (prefix, code, label) => {
    expect(statusLabel(prefix, code)).toBe(label);
  });

  it('reads Arabic in Arabic', () => {
    posState.language = 'ar';
    expect(statusLabel('method', 'CASH')).toBe('نقدًا');
  });
});

describe('outcomeLabel', () => {
  it.each([
    ['COMPLETED', 'Sale was completed'],
    ['NOT_PROCESSED', 'Sale was not processed — money returned'],
    ['MANUAL_ENTRY', 'Cash kept — sale will be entered in the dashboard'],
    ['SOMETHING_ELSE', 'Sale was not processed — money returned'],
    [undefined, 'Sale was not processed — money returned'],
  ])('%s reads %s', (outcome, text) => {
    expect(outcomeLabel(outcome)).toBe(text);
  });
});
