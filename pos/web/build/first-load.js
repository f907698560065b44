// A Vite plugin that fails the build when a library that only documents need
// (QR codes, barcodes, page capture) lands in what the POS page loads first:
// the entry chunk and the chunks it imports statically. They are meant to be
// loaded on first use (src/libraries.js).

export const DOCUMENT_LIBRARIES = ['qrcode', 'jsbarcode', 'html2canvas-pro'];

/** The chunks the page loads before anything is imported on demand. */
export function firstLoadChunks(bundle) {
  const chunks = Object.values(bundle).filter((item) => item.type === 'chunk');
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const loaded = new Set();
  const visit = (chunk) => {
    if (!chunk || loaded.has(chunk)) return;
    loaded.add(chunk);
    for (const name of chunk.imports) visit(byName.get(name));
  };
  chunks.filter((chunk) => chunk.isEntry).forEach(visit);
  return [...loaded];
}

const packageOf = (id) => {
  const match = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id.replaceAll('\\', '/'));
  return match ? match[1] : null;
};

/** The libraries of `names` that some first-load chunk holds a module of. */
export function librariesInFirstLoad(bundle, names = DOCUMENT_LIBRARIES) {
  const found = new Set();
  for (const chunk of firstLoadChunks(bundle)) {
    for (const id of Object.keys(chunk.modules ?? {})) {
      const name = packageOf(id);
      if (names.includes(name)) found.add(name);
    }
  }
  return [...found].sort();
}

export function firstLoadWithoutDocumentLibraries() {
  return {
    name: 'tavrenhold-first-load',
    generateBundle(options, bundle) {
      const found = librariesInFirstLoad(bundle);
      if (found.length > 0) this.error(`the POS page's first load holds ${found.join(', ')}; import them through src/libraries.js`);
    },
  };
}
