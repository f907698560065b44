// The large libraries that only some screens need, each loaded on first use
// into a chunk of its own.

export const libraries = Object.freeze({
  qrcode: () => import('qrcode'),
  jsbarcode: () => import('jsbarcode'),
  html2canvas: () => import('html2canvas-pro'),
});
