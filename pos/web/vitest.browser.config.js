import { defineConfig } from 'vitest/config';

// The page in Chromium against the built dist/pos; `npm run build` first.
export default defineConfig({
  test: {
    include: ['browser/**/*.browser.test.js', 'tests/browser/**/*.browser.test.js'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
