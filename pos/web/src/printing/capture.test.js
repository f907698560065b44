// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../bridge.js';
import { bindPrintJobStore } from './jobs.js';

const captured = vi.hoisted(() => ({ options: null }));

vi.mock('html2canvas-pro', () => ({
  default: async (element, options) => {
    captured.options = options;
    const clone = element.ownerDocument.cloneNode(true);
    options.onclone(clone);
    captured.hidden = [...clone.querySelectorAll('img')].map((image) => image.style.visibility);
    const width = 576;
    return {
      width,
      height: 10,
      getContext: () => ({ getImageData: (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4).fill(255) }) }),
    };
  },
}));

const { printReceiptElement } = await import('./capture.js');
const printer = { id: 'p', connectionType: 'NETWORK', host: '10.0.0.9', width: '80mm' };
let calls;

beforeEach(() => {
  calls = [];
  setBridge(async (command, args) => { calls.push([command, args]); return { status: 'SENT' }; });
  bindPrintJobStore(null);
});

afterEach(() => {
  setBridge(null);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

function receipt(imageDecode) {
  const element = document.createElement('div');
  Object.defineProperty(element, 'offsetWidth', { value: 302.36 });
  const image = document.createElement('img');
  image.setAttribute('src', 'https://shop.example/logo.png');
  image.decode = imageDecode;
  element.append(image);
  document.body.append(element);
  return element;
}

describe('printReceiptElement', () => {
  it('refuses without an element', async () => {
    await expect(printReceiptElement(null, printer, { documentId: 'd' })).rejects.toThrow('Receipt is unavailable.');
  });

  it('prints within five seconds without an image that never loads, hiding it in the capture only', async () => {
    vi.useFakeTimers();
    const element = receipt(() => new Promise(() => {}));
    let ready = false;
    const printing = printReceiptElement(element, printer, { documentId: 'sale-1', ready: () => new Promise(() => {}) })
      .then((job) => { ready = true; return job; });
    await vi.advanceTimersByTimeAsync(4900);
    expect(ready).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    vi.useRealTimers();
    const job = await printing;
    expect(job.status).toBe('SENT');
    expect(captured.hidden).toEqual(['hidden']);
    expect(element.querySelector('img').hasAttribute('data-capture-hidden')).toBe(false);
    expect(captured.options).toMatchObject({ backgroundColor: '#ffffff', useCORS: true, logging: false });
    expect(captured.options.scale).toBeCloseTo(576 / 302.36, 5);
    expect(captured.options.imageTimeout).toBeLessThanOrEqual(200);
    const sent = Buffer.from(calls[0][1].payload, 'base64');
    expect([...sent.subarray(0, 8)]).toEqual([27, 64, 29, 118, 48, 0, 72, 0]);
  });

  it('a failed image prints without it at once', async () => {
    const element = receipt(() => Promise.reject(new Error('offline')));
    const job = await printReceiptElement(element, printer, { documentId: 'sale-2' });
    expect(job.status).toBe('SENT');
    expect(captured.hidden).toEqual(['hidden']);
    expect(captured.options.imageTimeout).toBeGreaterThan(4000);
  });
});
