import { afterEach, describe, expect, it } from 'vitest';
import { bindCoreContext, coreContext } from './context.js';

afterEach(() => bindCoreContext());

describe('coreContext', () => {
  it('has the defaults before anything is bound', () => {
    expect({ ...readAll() }).toEqual({
      language: 'en',
      currency: 'SAR',
      taxDefaults: { defaultSalesTaxRate: 0, defaultRestaurantTaxRate: 0 },
      profile: 'RETAIL',
    });
  });

  it('reads bound getters live', () => {
    const state = { language: 'ar', currency: 'usd', profile: 'TAKEAWAY', tax: { defaultSalesTaxRate: 15 } };
    bindCoreContext({
      language: () => state.language,
      currency: () => state.currency,
      taxDefaults: () => state.tax,
      profile: () => state.profile,
    });
    expect(readAll()).toEqual({
      language: 'ar',
      currency: 'USD',
      taxDefaults: { defaultSalesTaxRate: 15, defaultRestaurantTaxRate: 0 },
      profile: 'TAKEAWAY',
    });
    state.language = 'en';
    state.tax = { defaultSalesTaxRate: '5', defaultRestaurantTaxRate: 10 };
    expect(coreContext.language).toBe('en');
    expect(coreContext.taxDefaults).toEqual({ defaultSalesTaxRate: 5, defaultRestaurantTaxRate: 10 });
  });

  it.each([
    ['fr', null, null, null],
    [undefined, '', undefined, ''],
  ])('falls back on unusable values (%j)', (language, currency, tax, profile) => {
    bindCoreContext({
      language: () => language,
      currency: () => currency,
      taxDefaults: () => tax,
      profile: () => profile,
    });
    expect(readAll()).toEqual({
      language: 'en',
      currency: 'SAR',
      taxDefaults: { defaultSalesTaxRate: 0, defaultRestaurantTaxRate: 0 },
      profile: 'RETAIL',
    });
  });

  it('reads the default when a getter throws', () => {
    bindCoreContext({ currency: () => { throw new Error('state not ready'); } });
    expect(coreContext.currency).toBe('SAR');
  });
});

function readAll() {
  const { language, currency, taxDefaults, profile } = coreContext;
  return { language, currency, taxDefaults, profile };
}
