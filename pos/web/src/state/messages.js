// Texts of the state layer in the current language: the error table's, and
// the few this layer adds.
import { textOf, errorText } from '../core/errors.js';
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

