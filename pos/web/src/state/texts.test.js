import { describe, it, expect, afterEach } from 'vitest';
import { STATE_TEXTS } from './texts.js';
import { ERROR_TEXTS } from '../core/error-texts.js';
import { stateText, shownText, stateError } from './messages.js';
import { posState } from './pos-state.js';

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();

afterEach(() => { posState.language = 'en'; });

describe('the texts this layer adds', () => {
  it.each(Object.entries(STATE_TEXTS))('%s has English and Arabic with the same placeholders', (key, [en, ar]) => {
    expect(en.trim()).not.toBe('');
    expect(ar).toMatch(/[\u0600-\u06ff]/);
    expect(placeholders(ar)).toEqual(placeholders(en));
    expect(Object.hasOwn(ERROR_TEXTS, key)).toBe(false);
  });

  it('are shown in the current language, with their parameters', () => {
    posState.language = 'ar';
    expect(stateText('offlineSavedNotice', { receipt: 'OFF-1' })).toContain('OFF-1');
    expect(shownText(stateError('errScopeNotLoaded'))).toBe(STATE_TEXTS.errScopeNotLoaded[1]);
    expect(stateText('errJobBusy')).toBe(ERROR_TEXTS.errJobBusy.ar);
  });

  it('an error of a new key carries its English text as message', () => {
    expect(stateError('errScopeNotLoaded').message).toBe("This register's saved data could not be loaded. Choose the register again.");
  });
});
