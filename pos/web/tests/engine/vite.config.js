import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { desktopAssets } from '../../build/desktop-assets.js';

// The engine test's POS page, built as the application is (one module
// script, no inline script, no preload helper) into the folder given with
// --outDir, to be served under /pos/.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/pos/',
  plugins: [vue(), desktopAssets()],
  logLevel: 'warn',
  build: {
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: 'es2022',
  },
});
