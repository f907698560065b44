// Texts of the state layer in the current language: the error table's, and
// the few this layer adds.
import { LocalizedError, textOf, errorText } from '../core/errors.js';
import { posState } from './pos-state.js';
import { STATE_TEXTS } from './texts.js';

function fill(text, params) {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => (params && Object.hasOwn(params, name) ? String(params[name]) : whole));
}

export function stateText(key, params = {}) {
  const own = STATE_TEXTS[key];
  if (!own) return textOf(key, params, posState.language);
  return fill((posState.language === 'ar' && own[1]) || own[0], params);
}

/** What a failure shows in the banner. */
export function shownText(error) {
  if (Array.isArray(error?.keys) && error.keys.some((key) => STATE_TEXTS[key])) {
    return error.keys.map((key) => stateText(key)).join(' ');
  }
  if (error?.key && STATE_TEXTS[error.key]) return stateText(error.key, error.params);
  return errorText(error);
}


/** A LocalizedError of a key this layer adds, its message already in English. */
export function stateError(key, params = {}) {
  const error = new LocalizedError(key, params);
  const own = STATE_TEXTS[key];
  if (own) error.message = fill(own[0], params);
  return error;
}
