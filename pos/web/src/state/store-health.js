// What the record layer does with a stored record it cannot read, and how the
// page learns that the native store salvaged a damaged pos.db.
//
// A record whose text is not JSON costs only itself: it is skipped where it is
// read (the reader gets its default) and reported once, by scope and key,
// never by its text. Its text is kept as it is: before anything is written
// under its name, the text is copied unchanged into a record of the
// "damaged-records" scope, named by a digest of scope, key and text, with a
// note beside it that says where it came from. Nothing of it is ever sent.
import { invoke } from '../bridge.js';

export const KEPT_SCOPE = 'damaged-records';
const SALVAGE_SCOPE = 'pos-store';
const SALVAGE_KEY = 'salvaged';

const encoder = new TextEncoder();
const damaged = new Map();  // scope \0 key -> { scope, key, text, keeping, kept }

const damageId = (scope, key) => `${scope}\u0000${key}`;

async function digest(text) {
  const hash = await globalThis.crypto.subtle.digest('SHA-256', encoder.encode(text));
  return [...new Uint8Array(hash)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** Copies a damaged record's text aside, unchanged, with a note of where it was found. */
async function keepAside({ scope, key, text }) {
  const name = await digest(`${scope}\u0000${key}\u0000${text}`);
  await invoke('store_save', { scope: KEPT_SCOPE, key: name, value: text });
  await invoke('store_save', {
    scope: KEPT_SCOPE, key: `${name}:found`, value: JSON.stringify({ scope, key, foundAt: Date.now() }),
  });
}

// Kept at most once at a time; a failed copy is tried again by the next write.
function keeping(entry) {
  if (!entry.keeping) {
    entry.keeping = keepAside(entry).catch((error) => {
      entry.keeping = null;
      throw error;
    });
  }
  return entry.keeping;
}

/**
 * Reports a record whose text does not parse, once, and keeps its text aside;
 * never fails (a copy that failed is tried again before the record is
 * written).
 */
async function keepDamaged(scope, key, text) {
  const id = damageId(scope, key);
  if (damaged.get(id)?.text === text) return;
  const entry = { scope, key, text, keeping: null, kept: false };
  damaged.set(id, entry);
  console.warn('A stored record could not be read; it is kept and skipped', { scope, key });
  try {
    await keeping(entry);
    entry.kept = true;
  } catch (error) {
    console.warn('Could not keep a copy of the damaged record', error?.message ?? error);
  }
}

/**
 * The value of a record's stored text: `fallback` when there is none, its
 * JSON, or `damaged` once a text that does not parse is reported and kept.
 */
export function storedValue(scope, key, text, fallback, damaged = fallback) {
  if (text === null || text === undefined || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    // A torn or damaged record costs only itself: it is skipped, and kept.
    return keepDamaged(scope, key, text).then(() => damaged);
  }
}

/**
 * Before a write under scope and key: null when nothing there is damaged,
 * else a promise that the damaged text is kept (it fails when it could not
 * be, and the write must not happen).
 */
export function beforeWrite(scope, key) {
  if (damaged.size === 0) return null;
  const entry = damaged.get(damageId(scope, key));
  if (!entry || entry.kept) return null;
  return keeping(entry).then(() => {
    entry.kept = true;
  });
}

/** The text of a damaged record found under scope and key, else null. */
export const damagedText = (scope, key) => damaged.get(damageId(scope, key))?.text ?? null;

/** The damaged records found since the page opened: scope and key of each. */
export function damagedRecords() {
  return [...damaged.values()].map(({ scope, key }) => ({ scope, key }));
}

/** Forgets what was reported (a test's fresh store). */
export function forgetDamagedRecords() {
  damaged.clear();
}

/**
 * Passes `show` the notice that the native store salvaged a damaged pos.db,
 * once; answers whether it did. The notice is shown before it is marked as
 * shown, so that a page closed in between shows it again rather than never.
 */
export async function salvageNotice(show) {
  const text = await invoke('store_load', { scope: SALVAGE_SCOPE, key: SALVAGE_KEY });
  if (typeof text !== 'string' || text === '') return false;
  const note = await storedValue(SALVAGE_SCOPE, SALVAGE_KEY, text, null);
  if (!note || typeof note !== 'object' || note.shownAt) return false;
  show({ key: 'noticeStoreSalvaged', params: { records: Number(note.records) || 0, file: String(note.kept ?? '') } });
  await invoke('store_save', { scope: SALVAGE_SCOPE, key: SALVAGE_KEY, value: JSON.stringify({ ...note, shownAt: Date.now() }) });
  return true;
}
