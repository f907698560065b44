// Standard Base64 with padding. The binary string is built in slices (a
// spread of a whole receipt would overflow the call stack) and encoded once,
// so padding can only ever stand at the very end.

const SLICE = 8192;

/** The standard Base64 text of bytes (Uint8Array, ArrayBuffer or a list of byte values). */
export function toBase64(bytes) {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes ?? []);
  const parts = [];
  for (let start = 0; start < view.length; start += SLICE) {
    parts.push(String.fromCharCode.apply(null, view.subarray(start, start + SLICE)));
  }
  return btoa(parts.join(''));
}
