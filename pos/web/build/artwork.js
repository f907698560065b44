// The POS page's images, drawn at build time so that no generated binary is
// kept in the repository: the product mark (a blue rounded square with a
// white "T" and an amber dot, the launcher logo's artwork) as the page icon
// and touch icon, and the POS logo, the mark beside a block-letter wordmark.
// Plain arithmetic and node:zlib only, so every machine draws the same bytes.
import { deflateSync } from 'node:zlib';

const BLUE = [0x14, 0x5a, 0xc7];
const WHITE = [0xff, 0xff, 0xff];
const AMBER = [0xf2, 0xa9, 0x3b];

// The mark on its own 1254-unit grid (as tools/make-logo.py draws it).
const GRID = 1254;
const CORNER = 276;
const TOP_BAR = [300, 330, 954, 480];
const STEM = [552, 480, 702, 930];
const DOT = { x: 860, y: 850, r: 86 };

const SAMPLES = 4; // per axis and pixel, for smooth edges

function inBox(x, y, [left, top, right, bottom]) {
  return x >= left && x < right && y >= top && y < bottom;
}

function inRoundedSquare(x, y) {
  const cx = Math.min(Math.max(x, CORNER), GRID - CORNER);
  const cy = Math.min(Math.max(y, CORNER), GRID - CORNER);
  return Math.hypot(x - cx, y - cy) <= CORNER && x >= 0 && y >= 0 && x < GRID && y < GRID;
}

/** The mark's colour at grid point (x, y), or null outside it. */
function markColour(x, y) {
  if (!inRoundedSquare(x, y)) return null;
  if (Math.hypot(x - DOT.x, y - DOT.y) <= DOT.r) return AMBER;
  if (inBox(x, y, TOP_BAR) || inBox(x, y, STEM)) return WHITE;
  return BLUE;
}

// 5 x 7 block letters of the wordmark.
const LETTERS = {
  T: ['11111', '00100', '00100', '00100', '00100', '00100', '00100'],
  A: ['01110', '10001', '10001', '11111', '10001', '10001', '10001'],
  V: ['10001', '10001', '10001', '10001', '10001', '01010', '00100'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  E: ['11111', '10000', '10000', '11110', '10000', '10000', '11111'],
  N: ['10001', '11001', '10101', '10011', '10001', '10001', '10001'],
  H: ['10001', '10001', '10001', '11111', '10001', '10001', '10001'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
  L: ['10000', '10000', '10000', '10000', '10000', '10000', '11111'],
  D: ['11110', '10001', '10001', '10001', '10001', '10001', '11110'],
};

/** An RGBA image of width x height whose colour at (x, y) `paint` decides. */
function render(width, height, paint) {
  const pixels = new Uint8Array(width * height * 4);
  const step = 1 / SAMPLES;
  for (let py = 0; py < height; py++) {
    for (let px = 0; px < width; px++) {
      let r = 0, g = 0, b = 0, covered = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          const colour = paint(px + (sx + 0.5) * step, py + (sy + 0.5) * step);
          if (!colour) continue;
          r += colour[0]; g += colour[1]; b += colour[2];
          covered++;
        }
      }
      const at = (py * width + px) * 4;
      if (covered) {
        pixels[at] = Math.round(r / covered);
        pixels[at + 1] = Math.round(g / covered);
        pixels[at + 2] = Math.round(b / covered);
        pixels[at + 3] = Math.round((255 * covered) / (SAMPLES * SAMPLES));
      }
    }
  }
  return { width, height, pixels };
}

/** The mark, size x size pixels. */
export function drawMark(size) {
  const scale = GRID / size;
  return render(size, size, (x, y) => markColour(x * scale, y * scale));
}

/** The POS logo: the mark at the left, the wordmark beside it, 1000 x 240. */
export function drawLogo() {
  const width = 1000;
  const height = 240;
  const unit = 12;
  const word = 'TAVRENHOLD';
  const left = 280;
  const top = (height - 7 * unit) / 2;
  const scale = GRID / height;
  return render(width, height, (x, y) => {
    if (x < height) return markColour(x * scale, y * scale);
    const column = Math.floor((x - left) / unit);
    const row = Math.floor((y - top) / unit);
    if (column < 0 || row < 0 || row >= 7) return null;
    const letter = LETTERS[word[Math.floor(column / 6)]];
    const inLetter = column % 6;
    if (!letter || inLetter === 5) return null;
    return letter[row][inLetter] === '1' ? BLUE : null;
  });
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/**
 * Dots as a one-bit greyscale PNG file: `rows` of packed bytes, most
 * significant bit first, a set bit dark (as printer raster rows are).
 */
export function encodeDotsPng({ width, rows }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(rows.length, 4);
  header.set([1, 0, 0, 0, 0], 8); // depth 1, greyscale: a set bit is white
  const lines = rows.map((row) => Buffer.concat([Buffer.from([0]), Buffer.from(row).map((byte) => 255 - byte)]));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(lines), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The image as an 8-bit RGBA PNG file. */
export function encodePng({ width, height, pixels }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // depth 8, RGBA, deflate, no filter choice, no interlace
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    Buffer.from(pixels.buffer, y * width * 4, width * 4).copy(rows, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
