// The checkout_path benchmark's page, built into the build tree (the output
// folder is given on the command line) and served there under /pos/bench/.
import { fileURLToPath } from 'node:url';

export default {
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/pos/bench/',
  logLevel: 'warn',
  build: {
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: 'es2022',
  },
};
