import { describe, expect, it } from 'vitest';
import { readDesktopConfig } from './desktop.js';

describe('readDesktopConfig', () => {
  it.each([
    [undefined, { business: null, language: 'en', version: '' }],
    [{ business: 'https://shop.example', language: 'ar', version: '0.3.0' },
      { business: 'https://shop.example', language: 'ar', version: '0.3.0' }],
    [{ business: 7, language: 'fr', version: null }, { business: null, language: 'en', version: '' }],
  ])('reads %j', (global, expected) => {
    expect(readDesktopConfig({ __TAVRENHOLD_DESKTOP_POS__: global })).toEqual(expected);
  });
});
