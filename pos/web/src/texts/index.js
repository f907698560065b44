// The one text lookup of the screens: interface texts with the error texts
// merged over them, so error keys and interface keys read alike.
import { ERROR_TEXTS } from '../core/error-texts.js';
import { posState } from '../state/pos-state.js';
import { humanize } from '../state/page.js';
import { INTERFACE_TEXTS, OWN_TEXTS } from './interface-texts.js';

function mergedTexts() {
  const table = { ...INTERFACE_TEXTS, ...OWN_TEXTS };
  for (const [key, { en, ar }] of Object.entries(ERROR_TEXTS)) table[key] = [en, ar];
  return Object.freeze(table);
}

/** key -> [English, Arabic] */
export const interfaceTexts = mergedTexts();

/** The text of a key in the current language, else the key itself (no English in Arabic). */
export function translate(key, language = posState.language) {
  return lookupText(interfaceTexts, key, language);
}

export function lookupText(table, key, language) {
  const entry = Object.hasOwn(table, key) ? table[key] : null;
  const text = entry ? entry[language === 'ar' ? 1 : 0] : '';
  return text || key;
}

/** A readable label of a code: its text under the prefix, else the code in words. */
export function statusLabel(prefix, code, language = posState.language) {
  if (code === undefined || code === null || code === '') return '';
  const key = `${prefix}${code}`;
  const text = translate(key, language);
  return text !== key ? text : humanize(String(code));
}

const OUTCOME_KEYS = { COMPLETED: 'reconcileCompleted', NOT_PROCESSED: 'reconcileNotProcessed', MANUAL_ENTRY: 'reconcileManualEntry' };

export function outcomeLabel(outcome, language = posState.language) {
  return translate(OUTCOME_KEYS[outcome] ?? 'reconcileNotProcessed', language);
}

/** "Label: value", the way a screen joins a number to its text. */
export const labelled = (key, value) => `${translate(key)}: ${value}`;

/** A failure of a screen's own check, carrying its text in the current language. */
export function screenError(key) {
  return Object.assign(new Error(translate(key)), { textKey: key });
}
