// The start of most state tests, kept apart from test-support.js because it
// needs Vitest's clock, and the benchmarks load test-support.js in plain Node.
import { vi, beforeEach, afterEach } from 'vitest';
import { fakeServer, installBridge, signedInRegister, MEMBER } from './test-support.js';

/**
 * A register signed in at `now` (only Date is faked), behind a fresh store
 * and business server that answers /me: what most state tests start from.
 */
export function signedInAt(now, overrides = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(now);
  const server = fakeServer();
  const bridge = installBridge({ server });
  signedInRegister(overrides);
  server.on('GET', '/me', MEMBER);
  return { bridge, server };
}

/**
 * signedInAt before every test of the file, handing each test's bridge and
 * server to `take`; the real clock comes back after each.
 */
export function signedInEachTest(now, take, overrides) {
  beforeEach(() => take(signedInAt(now, typeof overrides === 'function' ? overrides() : overrides)));
  afterEach(() => {
    vi.useRealTimers();
  });
}
