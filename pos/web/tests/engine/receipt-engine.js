// The POS page of the engine test's own build: the application's receipt
// view and print path on the shell's real bridge, shown and printed on the
// test's call. The application itself has no screen that shows a receipt yet.
import '../../src/style.css';
import { printSaleReceipt } from '../../browser/receipt-sale.js';

globalThis.printReceipt = (options) => printSaleReceipt(document.querySelector('#app'), options);

// Where the shown receipt's amounts (their digits, first to last) and its
// dividers fall in the printed dots, for a printer `dots` wide: boxes of
// {x, y, width, height} in dots of the captured element, rounded outwards.
globalThis.receiptBoxes = (dots) => {
  const element = document.querySelector('.receipt-template, .receipt-plain');
  const origin = element.getBoundingClientRect();
  const ratio = dots / element.offsetWidth;
  const box = (rect, slack = 0) => {
    const x = Math.floor((rect.left - origin.left) * ratio);
    const y = Math.floor((rect.top - origin.top) * ratio) - slack;
    return { x, y, width: Math.ceil((rect.right - origin.left) * ratio) - x, height: Math.ceil((rect.bottom - origin.top) * ratio) + slack - y };
  };
  const amounts = [];
  for (const cell of element.querySelectorAll('.tpl-numeric .tpl-isolate, .receipt-amount')) {
    const node = [...cell.childNodes].find((child) => child.nodeType === Node.TEXT_NODE);
    const digits = node ? /\d[\d.,]*\d|\d/.exec(node.data) : null;
    if (!digits) continue;
    const range = document.createRange();
    range.setStart(node, digits.index);
    range.setEnd(node, digits.index + digits[0].length);
    amounts.push({ text: digits[0], ...box(range.getBoundingClientRect()) });
  }
  const rules = [...element.querySelectorAll('hr')].map((rule) => {
    const rect = rule.getBoundingClientRect();
    const width = parseFloat(getComputedStyle(rule).borderTopWidth) || 0;
    return { style: getComputedStyle(rule).borderTopStyle, ...box({ left: rect.left, right: rect.right, top: rect.top, bottom: rect.top + width }, 1) };
  });
  return { amounts, rules };
};

// How the engine draws Arabic marks in the receipt's own font, as the page
// and the capture both draw text: each word with a tanween beside the same
// word without it, at 100 px on a canvas. Answers per word how far the
// marked word's ink bottom sits above the plain one's (0 when the mark
// leaves the word on its line) and how far its ink top rises above the
// plain one's (the mark standing clear over the letters).
globalThis.markPlacement = async () => {
  const family = getComputedStyle(document.querySelector('.tpl-root, .receipt-plain')).fontFamily;
  await document.fonts.load(`100px ${family}`, 'كتاباً');
  const canvas = document.createElement('canvas');
  canvas.width = 800;
  canvas.height = 300;
  const context = canvas.getContext('2d');
  const ink = (text) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.font = `100px ${family}`;
    context.direction = 'rtl';
    context.fillText(text, 700, 200);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let top = canvas.height;
    let bottom = -1;
    for (let at = 3; at < data.length; at += 4) {
      if (data[at] > 128) {
        const y = Math.floor(at / 4 / canvas.width);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
    return { top, bottom };
  };
  // Words whose tallest letter is the one the mark sits on.
  return ['شكرا', 'متصلا', 'اتصالا', 'كتابا'].map((word) => {
    const plain = ink(word);
    const marked = ink(`${word}\u064B`);
    return { word: `${word}\u064B`, lifted: plain.bottom - marked.bottom, clear: plain.top - marked.top };
  });
};

// Each word of every `text` the shown receipt holds, as the printer should
// get it: its box in dots of the captured element (rounded outwards, with two
// dots of slack) and the word as the engine draws it on its own, whole, in
// the same face at the printed scale: rows of "1" (prints black) and "0".
globalThis.wordReferences = async (dots, text) => {
  const element = document.querySelector('.receipt-template, .receipt-plain');
  const origin = element.getBoundingClientRect();
  const ratio = dots / element.offsetWidth;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const words = [];
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const at = node.data.indexOf(text);
    if (at < 0) continue;
    const style = getComputedStyle(node.parentElement);
    const font = `${style.fontStyle} ${style.fontWeight} ${parseFloat(style.fontSize) * ratio}px ${style.fontFamily}`;
    await document.fonts.load(font, text);
    for (const word of text.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, at + word.index);
      range.setEnd(node, at + word.index + word[0].length);
      // The rects that hold text: the engine adds an empty one where directions meet.
      const drawn = [...range.getClientRects()].filter((r) => r.width > 0);
      const rect = { left: Math.min(...drawn.map((r) => r.left)), right: Math.max(...drawn.map((r) => r.right)),
        top: Math.min(...drawn.map((r) => r.top)), bottom: Math.max(...drawn.map((r) => r.bottom)) };
      const x = Math.floor((rect.left - origin.left) * ratio) - 2;
      const y = Math.floor((rect.top - origin.top) * ratio) - 2;
      const box = { x, y, width: Math.ceil((rect.right - origin.left) * ratio) + 2 - x, height: Math.ceil((rect.bottom - origin.top) * ratio) + 2 - y };
      words.push({ text: word[0], ...box, reference: drawnAlone(word[0], font, box, style.direction) });
    }
  }
  return words;
};

function drawnAlone(word, font, box, direction) {
  const canvas = document.createElement('canvas');
  canvas.width = box.width * 2;
  canvas.height = box.height * 2;
  const context = canvas.getContext('2d');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = '#000000';
  context.font = font;
  context.direction = direction;
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText(word, canvas.width / 2, canvas.height / 2);
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const rows = [];
  for (let y = 0; y < canvas.height; y += 1) {
    let row = '';
    for (let x = 0; x < canvas.width; x += 1) {
      const at = (y * canvas.width + x) * 4;
      row += 0.299 * data[at] + 0.587 * data[at + 1] + 0.114 * data[at + 2] < 176 ? '1' : '0';
    }
    rows.push(row);
  }
  return rows;
}
