import { describe, it, expect } from 'vitest';
import { firstLoadChunks, librariesInFirstLoad } from './first-load.js';

const chunk = (fileName, { isEntry = false, imports = [], modules = [] } = {}) => ({
  type: 'chunk', fileName, isEntry, imports, modules: Object.fromEntries(modules.map((id) => [id, {}])),
});
const bundle = (...chunks) => Object.fromEntries(chunks.map((item) => [item.fileName, item]));

describe('the first load', () => {
  it('is the entry and what it imports statically, not what it imports on demand', () => {
    const made = bundle(
      chunk('index.js', { isEntry: true, imports: ['shared.js'], modules: ['/w/pos/web/src/main.js'] }),
      chunk('shared.js', { modules: ['/w/node_modules/vue/dist/vue.js'] }),
      chunk('browser.js', { modules: ['/w/node_modules/qrcode/lib/browser.js'] }),
      { type: 'asset', fileName: 'index.css' },
    );
    expect(firstLoadChunks(made).map((item) => item.fileName)).toEqual(['index.js', 'shared.js']);
    expect(librariesInFirstLoad(made)).toEqual([]);
  });

  it('names a document library pulled in statically, also through a shared chunk', () => {
    const made = bundle(
      chunk('index.js', { isEntry: true, imports: ['shared.js'], modules: ['/w/node_modules/jsbarcode/bin/JsBarcode.js'] }),
      chunk('shared.js', { modules: ['/w/node_modules/html2canvas-pro/dist/html2canvas-pro.esm.js', '/w/node_modules/qrcode-terminal/x.js'] }),
    );
    expect(librariesInFirstLoad(made)).toEqual(['html2canvas-pro', 'jsbarcode']);
  });
});
