import { describe, expect, it } from 'vitest';
import { ERROR_TEXTS, PERMISSION_LABELS } from './error-texts.js';

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const arabicLetters = /[\u0600-\u06FF]/;

describe('error texts', () => {
  it('holds the 86 keys and the 22 permission labels', () => {
    expect(Object.keys(ERROR_TEXTS)).toHaveLength(86);
    expect(Object.keys(PERMISSION_LABELS)).toHaveLength(22);
  });

  it.each(Object.entries(ERROR_TEXTS))('%s has both texts with the same placeholders', (key, { en, ar }) => {
    expect(en.trim()).not.toBe('');
    expect(ar).toMatch(arabicLetters);
    expect(placeholders(ar)).toEqual(placeholders(en));
  });

  it.each(Object.entries(PERMISSION_LABELS))('%s has both labels', (key, { en, ar }) => {
    expect(en).not.toBe('');
    expect(ar).toMatch(arabicLetters);
  });

  it('keeps the texts the sale flows quote word for word', () => {
    expect(ERROR_TEXTS.errSignInRequired).toEqual({
      en: 'Your session ended. Sign in again; pending sales are kept on this device.',
      ar: 'انتهت جلستك. سجّل الدخول مجددًا؛ تبقى المبيعات المعلقة محفوظة على هذا الجهاز.',
    });
    expect(ERROR_TEXTS.errChooseRegisterCheckout.en).toBe('Choose this terminal\u2019s cash register before checkout.');
  });
});
