// The record layer over the native store: JSON values under a scope and a key.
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

export async function saveRecord(scope, key, value) {
  await invoke('store_save', { scope, key, value: recordText(value) });
}

export async function loadRecord(scope, key, fallback = null) {
  const text = await invoke('store_load', { scope, key });
  if (text === null || text === undefined || text === '') return fallback;
  return JSON.parse(text);
}
