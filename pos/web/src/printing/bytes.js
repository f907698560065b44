// The fixed byte sequences of the POS printer jobs.

import { RECEIPT_END } from './raster.js';

/** ESC p, pin 2, 120 ms on and 240 ms off. */
export const DRAWER_KICK = Object.freeze([27, 112, 0, 60, 120]);

/** A plain text test page with the receipt end. */
export function testPageBytes() {
  const text = new TextEncoder().encode('Tavrenhold POS\nPrinter test\n1234567890\n');
  return Uint8Array.from([27, 64, ...text, ...RECEIPT_END]);
}
