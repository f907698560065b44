import { describe, expect, it } from 'vitest';
import { toBase64 } from './base64.js';

function bytes(length) {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) out[i] = (i * 131 + 7) & 0xff;
  return out;
}

describe('toBase64', () => {
  const lengths = [...Array.from({ length: 21 }, (_, i) => i), 8190, 8191, 8192, 8193, 8194, 8195, 16384, 100000];
  it.each(lengths)('%i bytes match Node\'s encoder', (length) => {
    const input = bytes(length);
    const text = toBase64(input);
    expect(text).toBe(Buffer.from(input).toString('base64'));
    expect(text.indexOf('=') === -1 || text.indexOf('=') >= text.length - 2).toBe(true);
  });

  it('takes a list of byte values', () => {
    expect(toBase64([27, 112, 0, 60, 120])).toBe('G3AAPHg=');
  });
});
