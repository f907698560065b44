// QR matrices and barcode bars, the libraries loaded on first use. The screen
// and the print both draw from these, so the printed dots match the symbol.

let qrcode = null;
let barcodes = null;

export async function loadQrcode() {
  qrcode ??= import('qrcode').then((module) => module.default ?? module);
  return qrcode;
}

export async function loadBarcodes() {
  barcodes ??= import('jsbarcode/bin/barcodes/index.js').then((module) => module.default?.default ?? module.default ?? module);
  return barcodes;
}

// Four light modules around the symbol, as scanners need them to find it.
export const QR_QUIET_MODULES = 4;
export const QR_OPTIONS = Object.freeze({ errorCorrectionLevel: 'M', margin: QR_QUIET_MODULES, color: { dark: '#000000', light: '#ffffff' } });

/** { size, dark(x, y) } of the symbol for value, or null when it cannot be encoded. */
export async function qrMatrix(value) {
  const library = await loadQrcode();
  try {
    const symbol = library.create(String(value), { errorCorrectionLevel: QR_OPTIONS.errorCorrectionLevel });
    const { size, data } = symbol.modules;
    return { size, dark: (x, y) => Boolean(data[y * size + x]) };
  } catch {
    return null;
  }
}

/** A QR data URL of width px, or null. */
export async function qrDataUrl(value, width) {
  const library = await loadQrcode();
  try {
    return await library.toDataURL(String(value), { ...QR_OPTIONS, width: Math.round(width) });
  } catch {
    return null;
  }
}

/** The bars ("1" dark, "0" light modules) of value in format, or null when it cannot be encoded. */
export async function barcodeBars(value, format = 'CODE128') {
  const library = await loadBarcodes();
  const Encoder = library[format] ?? library[String(format).toUpperCase()];
  if (typeof Encoder !== 'function') {
    return null;
  }
  try {
    const encoder = new Encoder(String(value), {});
    if (!encoder.valid()) {
      return null;
    }
    const encoded = encoder.encode();
    const parts = Array.isArray(encoded) ? encoded : [encoded];
    return parts.map((part) => part.data).join('');
  } catch {
    return null;
  }
}
