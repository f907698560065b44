// The record layer over the native store: JSON values under a scope and a key.
import { storedValue, beforeWrite } from './store-health.js';
import { invoke } from '../bridge.js';

export const RECORD_LIMIT_BYTES = 33_554_432;

const encoder = new TextEncoder();

export class RecordTooLargeError extends Error {
  constructor() {
    super('Stored record is too large');
    this.name = 'RecordTooLargeError';
  }
}

/** The JSON text a record would be stored as, refused here when the store would refuse it. */
export function recordText(value) {
  const text = JSON.stringify(value);
  // UTF-8 takes at least one byte and at most three per UTF-16 unit, so only
  // texts between the two bounds need encoding to be measured.
  const tooLarge = text.length > RECORD_LIMIT_BYTES
    || (text.length * 3 > RECORD_LIMIT_BYTES && encoder.encode(text).length > RECORD_LIMIT_BYTES);
  if (tooLarge) throw new RecordTooLargeError();
  return text;
}

// Records belong to the business server the POS is signed in to: every scope
// is stored under a digest of its origin, so ids that two businesses share
// never meet. Records of the earlier build carry no origin; the first
// business signed in to after the update claims them (a claim kept in the
// store), and only that business reads them where it has none of its own.
const CLAIM_SCOPE = 'pos-store';
const CLAIM_KEY = 'unmarked-records-business';

let business = null;
let readsUnmarked = false;

/** The digest that names a business origin in the store. */
export async function businessDigest(origin) {
  let text = String(origin ?? '');
  try {
    text = new URL(text).origin;
  } catch {
    // an origin the URL parser refuses is named by its text
  }
  const hash = await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(text.toLowerCase()));
  return [...new Uint8Array(hash).slice(0, 16)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** Records are nobody's: signed out (a test's fresh store). */
export function forgetBusiness() {
  business = null;
  readsUnmarked = false;
}

/** From now on records are the given business origin's (null: none signed in). */
export async function useBusiness(origin) {
  forgetBusiness();
  if (!origin) return;
  const digest = await businessDigest(origin);
  // Read and written while no business is set: the claim itself is nobody's.
  const claim = await loadRecord(CLAIM_SCOPE, CLAIM_KEY, null);
  if (claim === null) {
    await saveRecord(CLAIM_SCOPE, CLAIM_KEY, digest);
    readsUnmarked = true;
  } else {
    readsUnmarked = claim === digest;
  }
  business = digest;
}

export const storedScope = (scope) => (business ? `${business}/${scope}` : scope);

export async function saveRecord(scope, key, value) {
  const text = recordText(value);
  const stored = storedScope(scope);
  const kept = beforeWrite(stored, key);
  if (kept) await kept;
  await invoke('store_save', { scope: stored, key, value: text });
}

/** The record's value; `fallback` when there is none, `damaged` when its text is not JSON. */
export async function loadRecord(scope, key, fallback = null, damaged = fallback) {
  const stored = storedScope(scope);
  let text = await invoke('store_load', { scope: stored, key });
  if ((text === null || text === undefined) && business && readsUnmarked) text = await invoke('store_load', { scope, key });
  return storedValue(stored, key, text, fallback, damaged);
}
