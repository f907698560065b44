import { defineConfig } from 'vitest/config';

// The browser tests of pos/web: Chromium through playwright-core.
export default defineConfig({
  test: { include: ['browser/**/*.test.mjs'], environment: 'node', testTimeout: 60000, hookTimeout: 120000, fileParallelism: false },
});
