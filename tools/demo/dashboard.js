// The demo shop's orders page, as a business's dashboard prints: each order's
// Print receipt draws that order's receipt at the printer's 576 dots, packs
// it as ESC/POS raster and sends it through the desktop's print bridge; the
// order's line then says what came of it. Printing is offered only where the
// bridge is (the desktop program), as a business page does.
//
// The page holds the orders as JSON in <script id="orders" type="application/json">
// ({shop: {name, vatNumber, tenantId}, printer: destination, orders: [...]}).
(function (root) {
  'use strict';

  const DOTS = 576; // 80 mm paper
  const INITIALISE = [27, 64];
  const RECEIPT_END = [27, 100, 4, 29, 86, 66, 0]; // feed four lines, partial cut
  const BAND_ROWS = 255;
  const LINE = 30; // dots a text line takes
  const SENT = 'Sent to the printer';
  const ALREADY_SENT = 'Already sent to the printer';

  const money = (amount) => Number(amount).toFixed(2);

  /** The receipt's lines: [text, {bold, centre, right}] from the top. */
  function receiptLines(shop, order) {
    const lines = [
      [shop.name, { bold: true, centre: true }],
      [`VAT ${shop.vatNumber}`, { centre: true }],
      ['Simplified Tax Invoice', { centre: true }],
      ['', {}],
      [`Order ${order.number}`, {}],
      [order.time, {}],
      ['', {}],
    ];
    for (const item of order.items) {
      lines.push([`${item.quantity} × ${item.name}`, { amount: money(item.quantity * item.price) }]);
    }
    lines.push(['', {}], ['VAT included', { amount: money(order.vat) }], ['Total SAR', { bold: true, amount: money(order.total) }]);
    lines.push(['', {}], ['Thank you for your visit', { centre: true }]);
    return lines;
  }

  /** The whole job for an image {width, height, data (RGBA)}: dark dots black. */
  function rasterize(image) {
    const rowBytes = Math.ceil(image.width / 8);
    const out = [...INITIALISE];
    for (let top = 0; top < image.height; top += BAND_ROWS) {
      const rows = Math.min(BAND_ROWS, image.height - top);
      out.push(29, 118, 48, 0, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8);
      for (let y = top; y < top + rows; y += 1) {
        for (let byte = 0; byte < rowBytes; byte += 1) {
          let bits = 0;
          for (let bit = 0; bit < 8; bit += 1) {
            const x = byte * 8 + bit;
            const at = (y * image.width + x) * 4;
            const dark = x < image.width && image.data[at + 3] > 127
              && image.data[at] * 299 + image.data[at + 1] * 587 + image.data[at + 2] * 114 < 128000;
            if (dark) bits |= 128 >> bit;
          }
          out.push(bits);
        }
      }
    }
    out.push(...RECEIPT_END);
    return Uint8Array.from(out);
  }

  function base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return btoa(text);
  }

  /** The request that prints `payload` (Base64) as the order's receipt. */
  function printRequest(data, order, payload, jobId) {
    return {
      operation: 'SEND', tenantId: data.shop.tenantId, destination: data.printer, payload, width: '80mm',
      jobId, documentId: order.id, documentKind: 'RECEIPT',
    };
  }

  /** What the order's line says of the bridge's answer or refusal. */
  function outcomeText(ok, value) {
    if (!ok) return String(value && value.message ? value.message : value);
    if (value && value.status === 'SENT') return SENT;
    if (value && value.status === 'ALREADY_SENT') return ALREADY_SENT;
    return JSON.stringify(value);
  }

  function drawReceipt(document, lines) {
    const canvas = document.createElement('canvas');
    canvas.width = DOTS;
    canvas.height = lines.length * LINE + 16;
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#000000';
    context.textBaseline = 'top';
    lines.forEach(([text, style], index) => {
      context.font = `${style.bold ? 'bold ' : ''}24px sans-serif`;
      const y = 8 + index * LINE;
      if (style.centre) {
        context.textAlign = 'center';
        context.fillText(text, DOTS / 2, y);
      } else {
        context.textAlign = 'left';
        context.fillText(text, 8, y);
      }
      if (style.amount) {
        context.textAlign = 'right';
        context.fillText(style.amount, DOTS - 8, y);
      }
    });
    return context.getImageData(0, 0, canvas.width, canvas.height);
  }

  function start(window) {
    const document = window.document;
    const data = JSON.parse(document.getElementById('orders').textContent);
    const bridge = window.__TAVRENHOLD_DESKTOP_PRINT__;
    const available = Boolean(bridge && bridge.version === 1 && typeof bridge.request === 'function');
    document.getElementById('bridge').textContent = available
      ? `Receipts print to ${data.printerName}.`
      : 'Open this page in Tavrenhold desktop to print receipts.';
    for (const order of data.orders) {
      const button = document.querySelector(`button[data-order="${order.id}"]`);
      const status = document.getElementById(`status-${order.id}`);
      button.hidden = !available;
      button.addEventListener('click', () => {
        button.disabled = true;
        status.textContent = 'Printing…';
        const payload = base64(rasterize(drawReceipt(document, receiptLines(data.shop, order))));
        // Each press is a job of its own; the desktop's ledger tells a second print of the order.
        bridge.request(printRequest(data, order, payload, window.crypto.randomUUID())).then(
          (value) => { status.textContent = outcomeText(true, value); },
          (error) => { status.textContent = outcomeText(false, error); },
        ).finally(() => { button.disabled = false; });
      });
    }
  }

  const api = { receiptLines, rasterize, printRequest, outcomeText, SENT, ALREADY_SENT };
  if (typeof module === 'object' && module.exports) {
    module.exports = api;
  } else {
    start(root);
  }
})(typeof window === 'object' ? window : globalThis);
