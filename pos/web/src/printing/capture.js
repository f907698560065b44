// Captures a shown receipt at the printer's dot width and prints it. Fonts,
// images and the renderer's QR codes and barcodes get at most five seconds
// from the press; an image still missing then is hidden in the capture, so an
// unreachable logo never stops a receipt.

import { documentError } from '../documents/labels.js';
import { barcodeBars, qrMatrix } from '../documents/codes.js';
import { dotsFor } from '../documents/layout.js';
import { coreContext } from '../core/context.js';
import { rasterizeReceipt } from './raster.js';
import { dotBox, repaintBars, repaintQr, repaintRule } from './repaint.js';
import { sendToPrinter } from './jobs.js';

export const CAPTURE_WAIT_MS = 5000;
const HIDDEN_MARK = 'data-capture-hidden';
const BLANK_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

let html2canvas = null;

function loadCapture() {
  html2canvas ??= import('html2canvas-pro').then((module) => module.default ?? module);
  return html2canvas;
}

function within(promise, deadline) {
  const left = Math.max(0, deadline - Date.now());
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), left); });
  return Promise.race([Promise.resolve(promise).then(() => 'done', () => 'failed'), timeout]).finally(() => clearTimeout(timer));
}

async function decodeImage(image, deadline) {
  if (!image.getAttribute('src')) {
    return false;
  }
  const outcome = await within(typeof image.decode === 'function' ? image.decode() : Promise.resolve(), deadline);
  return outcome === 'done' && image.complete && image.naturalWidth > 0;
}

async function waitForPage(element, ready, deadline) {
  const fonts = globalThis.document?.fonts?.ready;
  const images = [...element.querySelectorAll('img')];
  const [decoded] = await Promise.all([
    Promise.all(images.map((image) => decodeImage(image, deadline))),
    within(fonts, deadline),
    ready ? within(typeof ready === 'function' ? ready() : ready, deadline) : null,
  ]);
  return images.filter((image, index) => !decoded[index]);
}

// The capture's copy of the page waits for every image it holds, so an image
// that never answers would hold the print: for the capture it is replaced by
// a blank of the same laid-out size, and hidden there.
function standIn(image) {
  const saved = {
    src: image.getAttribute('src'),
    srcset: image.getAttribute('srcset'),
    width: image.style.width,
    height: image.style.height,
  };
  const { width, height } = image.getBoundingClientRect();
  image.style.width = `${width}px`;
  image.style.height = `${height}px`;
  image.removeAttribute('srcset');
  image.setAttribute('src', BLANK_IMAGE);
  image.setAttribute(HIDDEN_MARK, '');
  return () => {
    image.removeAttribute(HIDDEN_MARK);
    image.style.width = saved.width;
    image.style.height = saved.height;
    if (saved.srcset !== null) image.setAttribute('srcset', saved.srcset);
    image.setAttribute('src', saved.src);
  };
}

// The engine gives a range that starts where one direction's run meets
// another (an Arabic word in English text, a number in Arabic) an empty rect
// besides its own. The capture takes a range of more than one rect for a word
// broken over lines and draws it letter by letter, each letter alone: Arabic
// then loses its joining ("الرقم" printed as unjoined letters). In the
// capture's copy of the page, ranges answer only the rects that hold text.
function dropEmptyRangeRects(clone) {
  const range = clone.defaultView?.Range?.prototype;
  if (!range) return;
  const rects = range.getClientRects;
  range.getClientRects = function drawnRects() {
    const all = [...rects.call(this)];
    const drawn = all.filter((rect) => rect.width > 0);
    return drawn.length > 0 ? drawn : all;
  };
}

function toDotCanvas(canvas, dots) {
  if (canvas.width === dots) {
    return canvas;
  }
  const height = Math.max(1, Math.round((canvas.height * dots) / canvas.width));
  const resized = globalThis.document.createElement('canvas');
  resized.width = dots;
  resized.height = height;
  const context = resized.getContext('2d');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, dots, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(canvas, 0, 0, dots, height);
  return resized;
}

function relativeRect(node, origin) {
  const rect = node.getBoundingClientRect();
  return { x: rect.left - origin.left, y: rect.top - origin.top, width: rect.width, height: rect.height };
}

const DRAWN_STYLES = new Set(['solid', 'dashed', 'dotted', 'double', 'groove', 'ridge', 'inset', 'outset']);

// The receipt's horizontal rules (dividers, the items table's header rule,
// the plain receipt's dashed rules), painted in black on whole dots where the
// page draws them: in the light border colour or as thin dashes, the capture
// alone leaves them below the printer's threshold.
function repaintRules(element, image, ratio) {
  const origin = element.getBoundingClientRect();
  const view = element.ownerDocument?.defaultView ?? globalThis;
  for (const node of [element, ...element.querySelectorAll('*')]) {
    const style = view.getComputedStyle(node);
    const rect = relativeRect(node, origin);
    if (rect.width <= 0) continue;
    for (const side of ['top', 'bottom']) {
      const lineStyle = style.getPropertyValue(`border-${side}-style`);
      const width = parseFloat(style.getPropertyValue(`border-${side}-width`)) || 0;
      if (!DRAWN_STYLES.has(lineStyle) || width <= 0 || style.getPropertyValue(`border-${side}-color`) === 'rgba(0, 0, 0, 0)') continue;
      const y = side === 'top' ? rect.y : rect.y + rect.height - width;
      const box = dotBox({ x: rect.x, y, width: rect.width, height: width }, ratio);
      repaintRule(image, box, Math.max(1, box.height), lineStyle);
    }
  }
}

async function repaintCodes(element, image, ratio, missing) {
  const origin = element.getBoundingClientRect();
  for (const node of element.querySelectorAll('img[data-receipt-qr]')) {
    if (missing.includes(node)) continue;
    const matrix = await qrMatrix(node.getAttribute('data-receipt-qr'));
    if (matrix) {
      repaintQr(image, dotBox(relativeRect(node, origin), ratio), matrix);
    }
  }
  for (const node of element.querySelectorAll('svg[data-receipt-barcode]')) {
    const bars = node.getAttribute('data-receipt-barcode');
    const modulePx = Number(node.getAttribute('data-module-px'));
    const marginPx = Number(node.getAttribute('data-margin-px'));
    const rect = relativeRect(node, origin);
    const k = Math.round(modulePx * ratio);
    if (!bars || !(k >= 1)) continue;
    const box = dotBox(rect, ratio);
    const marginDots = Math.round(marginPx * ratio);
    repaintBars(image, box, bars, { k, marginDots, heightDots: Math.max(1, box.height - 2 * marginDots) });
  }
}

/**
 * Captures the receipt element for the printer and sends it. Options:
 * documentId, reason, ready (the renderer's drawn(), awaited within the limit),
 * documentKind of the print job ("RECEIPT", or "CHECK" for a guest check).
 */
export async function printReceiptElement(element, printer, { documentId, reason, ready, documentKind = 'RECEIPT' } = {}) {
  if (!element) {
    throw documentError('receiptUnavailable', coreContext.language);
  }
  const deadline = Date.now() + CAPTURE_WAIT_MS;
  const [capture, missing] = await Promise.all([loadCapture(), waitForPage(element, ready, deadline)]);
  const dots = dotsFor(printer?.width);
  const layoutWidth = element.offsetWidth || element.getBoundingClientRect().width;
  const restore = missing.map(standIn);
  let canvas;
  try {
    canvas = await capture(element, {
      scale: dots / layoutWidth,
      backgroundColor: '#ffffff',
      useCORS: true,
      logging: false,
      imageTimeout: Math.max(1, deadline - Date.now()),
      onclone: (clone) => {
        dropEmptyRangeRects(clone);
        for (const image of clone.querySelectorAll(`[${HIDDEN_MARK}]`)) {
          image.style.visibility = 'hidden';
        }
      },
    });
  } finally {
    restore.forEach((undo) => undo());
  }
  const sized = toDotCanvas(canvas, dots);
  const context = sized.getContext('2d');
  const image = context.getImageData(0, 0, sized.width, sized.height);
  repaintRules(element, image, dots / layoutWidth);
  await repaintCodes(element, image, dots / layoutWidth, missing);
  return sendToPrinter(printer, rasterizeReceipt(image), { documentId, reason, documentKind });
}
