// The record layer over the native store: JSON values under a scope and a key.
import { storedValue, beforeWrite, KEPT_SCOPE } from './store-health.js';
import { invoke } from '../bridge.js';
import { isPendingJob } from './jobs.js';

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
// is stored under a digest of its canonical origin, so ids that two
// businesses share never meet and spellings of one address do. Records of
// the earlier build carry no origin: once, at the first sign-in or unlock
// after the update, they are copied to the business that build was connected
// to, and the bare scopes are not read again. The device's own records
// ("pos-store", "damaged-records") belong to no business.
const DEVICE_SCOPE = 'pos-store';
// {owner (digest), origin, done}; before an owner is chosen, what the earlier
// build left: {remembered (its last sign-in form's origin), savedSession (the
// saved session may still be that build's)}.
const EARLIER_KEY = 'earlier-records';
const EARLIER_CLAIM_KEY = 'unmarked-records-business';  // a claim taken by an earlier build
const WAITING_KEY = 'waiting';                     // {digest: {origin, registers: {device scope: count}}}
const BUSINESS_MARK = /^[0-9a-f]{32}\//;
const MAX_SCOPE_BYTES = 256;

let business = null;
let businessOrigin = null;

/**
 * The origin that names a business: lower-case host in its one IDNA form,
 * no trailing dot, no default port. Null for a text that is no http(s) origin.
 */
export function canonicalOrigin(origin) {
  let url;
  try {
    url = new URL(String(origin ?? ''));
  } catch {
    return null;
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.hostname === '') return null;
  const host = url.hostname.replace(/\.+$/, '');
  if (host === '') return null;
  url.hostname = host;
  return url.origin;
}

/** The digest that names a business origin in the store. */
export async function businessDigest(origin) {
  const text = canonicalOrigin(origin) ?? String(origin ?? '').toLowerCase();
  const hash = await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(text));
  return [...new Uint8Array(hash).slice(0, 16)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** Records are nobody's: signed out (a test's fresh store). */
export function forgetBusiness() {
  noted.clear();
  waitingRecord = null;
  business = null;
  businessOrigin = null;
}

/** From now on records are the given business origin's (null: none signed in). */
export async function useBusiness(origin) {
  forgetBusiness();
  if (!origin) return;
  business = await businessDigest(origin);
  businessOrigin = canonicalOrigin(origin) ?? String(origin);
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
  return storedValue(stored, key, await invoke('store_load', { scope: stored, key }), fallback, damaged);
}

// Records that belong to no business, read and written whoever is signed in.
const loadDeviceRecord = async (key, fallback) => storedValue(DEVICE_SCOPE, key, await invoke('store_load', { scope: DEVICE_SCOPE, key }), fallback);

async function saveDeviceRecord(key, value) {
  const text = recordText(value);
  const kept = beforeWrite(DEVICE_SCOPE, key);
  if (kept) await kept;
  await invoke('store_save', { scope: DEVICE_SCOPE, key, value: text });
}

// The device's own scopes: its bookkeeping, and the damaged texts kept aside.
const OWN_SCOPES = new Set([DEVICE_SCOPE, KEPT_SCOPE]);
const isEarlierScope = (scope) => typeof scope === 'string' && !OWN_SCOPES.has(scope) && !BUSINESS_MARK.test(scope);

async function copyEarlierScope(owner, scope) {
  const target = `${owner}/${scope}`;
  // Too long for the store with the mark: kept where it is.
  if (encoder.encode(target).length > MAX_SCOPE_BYTES) return;
  for (const key of await invoke('store_keys', { scope })) {
    // A record the owner keeps under its mark already (one a claim read and changed) is newer.
    if (await invoke('store_load', { scope: target, key }) !== null) continue;
    const text = await invoke('store_load', { scope, key });
    if (text !== null) await invoke('store_save', { scope: target, key, value: text });
  }
}

/** The pending summaries of the earlier build's registers, by register, from their pending indexes. */
async function earlierPending(scopes) {
  const registers = new Map();
  for (const scope of scopes.filter((name) => name.startsWith('device:'))) registers.set(scope, await pendingIn([scope]));
  return registers;
}

/** The owner named by an origin, or null. */
async function ownerAt(origin) {
  const canonical = canonicalOrigin(origin);
  return canonical ? { owner: await businessDigest(canonical), origin: canonical } : null;
}

/**
 * Gives the earlier build's records, once, to the business that build was
 * connected to: an owner claimed before, else the saved session the first
 * unlock opens (`unlocked`, while no sign-in since can have replaced it),
 * else the sign-in form that build remembered (`remembered`, as this build
 * first found it). Answers the pending summaries of earlier records whose
 * business is not known: they stay where they are, for no business to read.
 */
export async function settleEarlierRecords({ remembered = null, unlocked = null } = {}) {
  let settled = await loadDeviceRecord(EARLIER_KEY, null);
  if (settled?.done) return [];
  const scopes = (await invoke('store_scopes', {})).filter(isEarlierScope);
  if (scopes.length === 0) {
    await saveDeviceRecord(EARLIER_KEY, { owner: null, done: true });
    return [];
  }
  if (!settled) {
    settled = { owner: null, remembered: canonicalOrigin(remembered), savedSession: true, done: false };
    await saveDeviceRecord(EARLIER_KEY, settled);
  }
  const claimed = await loadDeviceRecord(EARLIER_CLAIM_KEY, null);
  const chosen = (settled.owner ? settled : null)
    ?? (typeof claimed === 'string' && /^[0-9a-f]{32}$/.test(claimed) ? { owner: claimed, origin: null } : null)
    ?? (settled.savedSession ? await ownerAt(unlocked) : null)
    ?? await ownerAt(settled.remembered);
  const pending = await earlierPending(scopes);
  if (!chosen) {
    // A sign-in may have saved a session of its own over the earlier one.
    if (!unlocked && settled.savedSession) await saveDeviceRecord(EARLIER_KEY, { ...settled, savedSession: false });
    return [...pending.values()].flat();
  }
  // The owner is written first, so an interrupted copy goes on for the same business.
  const owned = { owner: chosen.owner, origin: chosen.origin, done: false };
  if (!settled.owner) await saveDeviceRecord(EARLIER_KEY, owned);
  for (const scope of scopes) await copyEarlierScope(chosen.owner, scope);
  // Until the owner signs in, the other businesses of the computer say what waits for it.
  if (chosen.origin) {
    for (const [device, jobs] of pending) await noteWaitingOf(chosen.owner, chosen.origin, device, jobs.length);
  }
  await saveDeviceRecord(EARLIER_KEY, { ...owned, done: true });
  return [];
}

const waitingCount = (entry) => Object.values(entry?.registers ?? {}).reduce((sum, count) => sum + (Number.isInteger(count) && count > 0 ? count : 0), 0);

/** The pending summaries in the pending indexes of the given registers (stored scopes). */
async function pendingIn(scopes) {
  const jobs = [];
  for (const scope of scopes) {
    let index;
    try {
      index = await storedValue(scope, 'pending-index', await invoke('store_load', { scope, key: 'pending-index' }), []);
    } catch {
      continue;  // an index that cannot be read shows nothing; its jobs stay
    }
    if (Array.isArray(index)) jobs.push(...index.filter((entry) => entry && typeof entry === 'object' && isPendingJob(entry)));
  }
  return jobs;
}

/**
 * What waits on this computer for other businesses: `named`, [{origin,
 * count}] of the businesses this build noted; `unnamed`, the pending
 * summaries of the registers of businesses an earlier build kept, whose
 * address it did not note.
 */
export async function waitingElsewhere() {
  const stored = await loadDeviceRecord(WAITING_KEY, {});
  const waiting = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  const named = Object.entries(waiting)
    .filter(([digest, entry]) => digest !== business && typeof entry?.origin === 'string' && waitingCount(entry) > 0)
    .map(([, entry]) => ({ origin: entry.origin, count: waitingCount(entry) }));
  const unnoted = (await invoke('store_scopes', {})).filter((scope) => {
    const digest = /^([0-9a-f]{32})\/device:/.exec(scope)?.[1];
    return digest !== undefined && digest !== business && !Object.hasOwn(waiting, digest);
  });
  return { named, unnamed: await pendingIn(unnoted) };
}

// The waiting record as last read or written: only this page writes it.
let waitingRecord = null;

async function noteWaitingOf(digest, origin, device, count) {
  if (!waitingRecord) {
    const waiting = await loadDeviceRecord(WAITING_KEY, {});
    waitingRecord = waiting && typeof waiting === 'object' && !Array.isArray(waiting) ? waiting : {};
  }
  const all = waitingRecord;
  const registers = { ...all[digest]?.registers };
  if ((registers[device] ?? 0) === count && all[digest]?.origin === origin) return;
  registers[device] = count;
  if (count === 0) delete registers[device];
  const next = { ...all, [digest]: { origin, registers } };
  await saveDeviceRecord(WAITING_KEY, next);
  waitingRecord = next;
}

// Counts noted by this page, so that a count that did not change writes
// nothing. Notes are coalesced: while one is being written, later counts of a
// register replace each other, and only the latest is written after it (a
// sync of a thousand sales writes a few notes, not a thousand).
const noted = new Map();
const wanted = new Map();
let noting = null;

async function writeWantedNotes() {
  while (wanted.size > 0) {
    const batch = [...wanted.entries()];
    wanted.clear();
    for (const [id, note] of batch) {
      try {
        await noteWaitingOf(note.digest, note.origin, note.device, note.count);
      } catch (error) {
        if (noted.get(id) === note.count) noted.delete(id);
        console.warn('Could not note what waits on this register', error?.message ?? error);
      }
    }
  }
}

/** Records how many jobs wait on a register of the business signed in to. */
export function noteWaiting(device, count) {
  if (!business) return Promise.resolve();
  const id = `${business}\u0000${device}`;
  if (noted.get(id) === count) return notesWritten();
  noted.set(id, count);
  wanted.set(id, { digest: business, origin: businessOrigin, device, count });
  if (!noting) noting = writeWantedNotes().finally(() => { noting = null; });
  return noting;
}

/** Waits for the notes on their way to the store. */
export const notesWritten = () => noting ?? Promise.resolve();
