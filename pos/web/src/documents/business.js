// The signed-in business and the POS language as the document engine reads
// them. The POS state binds live getters here; until then the business is
// empty and the language is the core context's.

import { coreContext } from '../core/context.js';

let signedInBusiness = () => null;

/** Binds the getter of the signed-in business (the `tenant` of the POS state). */
export function bindSignedInBusiness(getter) {
  signedInBusiness = typeof getter === 'function' ? getter : () => null;
}

export function currentBusiness() {
  try {
    const tenant = signedInBusiness();
    return tenant !== null && typeof tenant === 'object' ? tenant : null;
  } catch {
    return null;
  }
}

export function currentLanguage() {
  return coreContext.language;
}
