// The few facts of the running POS that the core rules read: the interface
// language, the business's currency, its default tax rates and its POS
// profile. The state module binds getters here, so every read is live.

const defaults = Object.freeze({
  language: () => 'en',
  currency: () => 'SAR',
  taxDefaults: () => ({ defaultSalesTaxRate: 0, defaultRestaurantTaxRate: 0 }),
  profile: () => 'RETAIL',
});

let getters = { ...defaults };

function read(name) {
  try {
    return getters[name]();
  } catch {
    return defaults[name]();
  }
}

function rate(value) {
  const number = Number(value);
  return value !== null && value !== '' && Number.isFinite(number) ? number : 0;
}

export const coreContext = Object.freeze({
  /** "ar" or "en". */
  get language() {
    return read('language') === 'ar' ? 'ar' : 'en';
  },
  /** The business's ISO currency code, "SAR" when it names none. */
  get currency() {
    const code = read('currency');
    return typeof code === 'string' && code.trim() !== '' ? code.trim().toUpperCase() : 'SAR';
  },
  /** { defaultSalesTaxRate, defaultRestaurantTaxRate } in percent. */
  get taxDefaults() {
    const given = read('taxDefaults') ?? {};
    return {
      defaultSalesTaxRate: rate(given.defaultSalesTaxRate),
      defaultRestaurantTaxRate: rate(given.defaultRestaurantTaxRate),
    };
  },
  /** The POS configuration's profile, "RETAIL" when there is none. */
  get profile() {
    const profile = read('profile');
    return typeof profile === 'string' && profile !== '' ? profile : 'RETAIL';
  },
});

/**
 * Binds the context to live getters ({ language, currency, taxDefaults,
 * profile }, each a function); a name left out reads its default again.
 */
export function bindCoreContext(next = {}) {
  getters = { ...defaults };
  for (const name of Object.keys(defaults)) {
    if (typeof next[name] === 'function') {
      getters[name] = next[name];
    }
  }
}
