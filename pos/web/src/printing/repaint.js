// Repaints QR codes, barcodes and rules on the captured pixels from their
// own geometry, on whole printer dots: a resampled symbol loses its edges at
// the printer's threshold, one drawn module by module does not; and a rule in
// the light border colour, or in dashes a dot and a half wide, would fall
// below the threshold and vanish from the paper.

import { QR_QUIET_MODULES } from '../documents/codes.js';
import { QR_MIN_DOTS_PER_MODULE } from '../documents/layout.js';

function fill(image, x0, y0, width, height, value) {
  const { data } = image;
  const left = Math.max(0, x0);
  const top = Math.max(0, y0);
  const right = Math.min(image.width, x0 + width);
  const bottom = Math.min(image.height, y0 + height);
  for (let y = top; y < bottom; y += 1) {
    for (let x = left; x < right; x += 1) {
      const at = (y * image.width + x) * 4;
      data[at] = value;
      data[at + 1] = value;
      data[at + 2] = value;
      data[at + 3] = 255;
    }
  }
}

/** A box in dots from a rectangle in CSS px of the captured element. */
export function dotBox(rect, ratio) {
  const x = Math.round(rect.x * ratio);
  const y = Math.round(rect.y * ratio);
  return { x, y, width: Math.round((rect.x + rect.width) * ratio) - x, height: Math.round((rect.y + rect.height) * ratio) - y };
}

/**
 * Clears the box and paints the QR matrix in it, k whole dots a module (at
 * least 2; the layout sizes the box for that) with its four-module quiet
 * zone, centred. Answers k.
 */
export function repaintQr(image, box, matrix) {
  fill(image, box.x, box.y, box.width, box.height, 255);
  const span = matrix.size + 2 * QR_QUIET_MODULES;
  const k = Math.max(QR_MIN_DOTS_PER_MODULE, Math.floor(Math.min(box.width, box.height) / span));
  const left = box.x + Math.floor((box.width - k * span) / 2) + QR_QUIET_MODULES * k;
  const top = box.y + Math.floor((box.height - k * span) / 2) + QR_QUIET_MODULES * k;
  for (let y = 0; y < matrix.size; y += 1) {
    for (let x = 0; x < matrix.size; x += 1) {
      if (matrix.dark(x, y)) {
        fill(image, left + x * k, top + y * k, k, k, 0);
      }
    }
  }
  return k;
}

/** Clears the box and paints the bars ("1" dark) k dots a module from `left`, between top and bottom. */
export function repaintBars(image, box, bars, { k, marginDots, heightDots }) {
  fill(image, box.x, box.y, box.width, box.height, 255);
  for (let index = 0; index < bars.length; index += 1) {
    if (bars[index] === '1') {
      fill(image, box.x + marginDots + index * k, box.y + marginDots, k, heightDots, 0);
    }
  }
}

// Dash and gap lengths in rule thicknesses, near what the engine draws.
const RULE_PATTERNS = { dashed: [3, 2], dotted: [1, 1] };

/**
 * Paints a horizontal rule in black across the box, `thickness` whole dots
 * high from its top: solid, or dashes or dots of whole dots for those styles.
 */
export function repaintRule(image, box, thickness, style) {
  const t = Math.max(1, Math.round(thickness));
  const pattern = RULE_PATTERNS[style];
  const [on, off] = pattern ? [pattern[0] * t, pattern[1] * t] : [box.width, 0];
  for (let at = 0; at < box.width; at += on + off) {
    fill(image, box.x + at, box.y, Math.min(on, box.width - at), t, 0);
  }
}
