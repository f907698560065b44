// Faces the documents register for themselves. The riyal sign (U+20C1) is not
// in common fonts yet: documents draw it from the riyal font, registered for
// that one character only. Amount cells draw their digits from Alexandria
// with tabular figures built into the face: the printed capture draws text on
// a canvas, which knows nothing of font-variant-numeric, so a face whose
// digits are tabular by themselves is the only way its glyphs keep the widths
// that the page laid the amount out with.

import riyalFont from '@emran-alhaddad/saudi-riyal-font/fonts/regular/saudi_riyal.woff2?url';
import latinFont from '@fontsource-variable/alexandria/files/alexandria-latin-wght-normal.woff2?url';

export const RIYAL_FONT_FAMILY = 'tav-riyal';
export const FIGURES_FONT_FAMILY = 'tav-figures';
let registered = false;

const FACES = [
  { family: RIYAL_FONT_FAMILY, url: riyalFont, descriptors: { unicodeRange: 'U+20C1' } },
  {
    family: FIGURES_FONT_FAMILY,
    url: latinFont,
    descriptors: { unicodeRange: 'U+0030-0039', weight: '100 900', featureSettings: '"tnum"' },
  },
];

export function registerDocumentFonts() {
  const fonts = globalThis.document?.fonts;
  if (registered || !fonts || typeof globalThis.FontFace !== 'function') {
    return;
  }
  registered = true;
  for (const { family, url, descriptors } of FACES) {
    const face = new globalThis.FontFace(family, `url(${url})`, descriptors);
    fonts.add(face);
    face.load().catch(() => {
      // Without the face the text falls back to the next family of the list.
    });
  }
}
