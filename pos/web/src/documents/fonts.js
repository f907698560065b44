// The riyal sign (U+20C1) is not in common fonts yet: documents draw it from
// the riyal font, registered for that one character only.

import riyalFont from '@emran-alhaddad/saudi-riyal-font/fonts/regular/saudi_riyal.woff2?url';

export const RIYAL_FONT_FAMILY = 'tav-riyal';
let registered = false;

export function registerDocumentFonts() {
  const fonts = globalThis.document?.fonts;
  if (registered || !fonts || typeof globalThis.FontFace !== 'function') {
    return;
  }
  registered = true;
  const face = new globalThis.FontFace(RIYAL_FONT_FAMILY, `url(${riyalFont})`, { unicodeRange: 'U+20C1' });
  fonts.add(face);
  face.load().catch(() => {
    // Without the font the sign falls back to the system's glyph.
  });
}
