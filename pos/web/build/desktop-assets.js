// A Vite plugin for what the POS page needs beside its code: the page icon,
// the touch icon and the POS logo, drawn at build time, and the riyal-sign
// font with its licence, taken from its npm package.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { drawLogo, drawMark, encodePng } from './artwork.js';

const LOGO_MODULE = 'virtual:tavrenhold-logo';
const RESOLVED_LOGO = `\0${LOGO_MODULE}`;

function riyalFontFolder() {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve('@emran-alhaddad/saudi-riyal-font/package.json'));
}

export function desktopAssets() {
  let serving = false;
  return {
    name: 'tavrenhold-desktop-assets',
    configResolved(config) {
      serving = config.command === 'serve';
    },
    resolveId(id) {
      return id === LOGO_MODULE ? RESOLVED_LOGO : null;
    },
    load(id) {
      if (id !== RESOLVED_LOGO) return null;
      const png = encodePng(drawLogo());
      if (serving) return `export default ${JSON.stringify(`data:image/png;base64,${png.toString('base64')}`)};`;
      const reference = this.emitFile({ type: 'asset', name: 'tavrenhold-logo.png', source: png });
      return `export default import.meta.ROLLUP_FILE_URL_${reference};`;
    },
    generateBundle() {
      const fonts = riyalFontFolder();
      const files = {
        'favicon.png': encodePng(drawMark(32)),
        'apple-touch-icon.png': encodePng(drawMark(180)),
        'fonts/SaudiRiyal-Regular.woff2': readFileSync(join(fonts, 'fonts', 'regular', 'saudi_riyal.woff2')),
        'fonts/LICENSE': readFileSync(join(fonts, 'LICENSE.txt')),
      };
      for (const [fileName, source] of Object.entries(files)) {
        this.emitFile({ type: 'asset', fileName, source });
      }
    },
  };
}
