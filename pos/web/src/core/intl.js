// Intl formatters kept once made. Making one costs far more than formatting
// with it (the engine builds its patterns then), and a receipt formats its
// amounts and dates with a handful of options, again on every render.

const KEPT_LIMIT = 256;
const kept = new Map();

function keyOf(Kind, locale, options) {
  // Without a zone a date formatter follows the device's, which may change.
  if (Kind === Intl.DateTimeFormat && !options?.timeZone) return null;
  return `${Kind.name}\u0000${JSON.stringify(locale ?? null)}\u0000${JSON.stringify(options ?? {})}`;
}

/** new Kind(locale, options), made once for the same arguments; null when Intl refuses them. */
export function intlFormat(Kind, locale, options) {
  const key = keyOf(Kind, locale, options);
  if (key !== null && kept.has(key)) return kept.get(key);
  let made = null;
  try {
    made = new Kind(locale, options);
  } catch {
    made = null;
  }
  if (key !== null) {
    if (kept.size >= KEPT_LIMIT) kept.clear();
    kept.set(key, made);
  }
  return made;
}
