import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { desktopAssets } from './build/desktop-assets.js';
import { firstLoadWithoutDocumentLibraries } from './build/first-load.js';
import { fontPreload } from './build/font-preload.js';

// The POS is served by the shell under tavrenhold-app://localhost/pos/ and
// embedded by the asset packer from dist/pos. The policy allows scripts only
// by hash, so the build must emit no inline script and no modulepreload
// helper beside the one module script.
export default defineConfig({
  base: '/pos/',
  plugins: [vue(), desktopAssets(), firstLoadWithoutDocumentLibraries(), fontPreload()],
  build: {
    outDir: fileURLToPath(new URL('../../dist/pos', import.meta.url)),
    emptyOutDir: true,
    modulePreload: false,
    // One style sheet for every screen: screens loaded later add no links.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: 'es2022',
  },
  test: {
    include: ['src/**/*.test.js', 'build/**/*.test.js'],
    environment: 'node',
    // The rounding sweeps cover hundreds of thousands of amounts; a loaded
    // two-core machine needs more than the default five seconds for them.
    testTimeout: 60000,
  },
});
