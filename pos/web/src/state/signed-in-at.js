// The start of most state tests, kept apart from test-support.js because it
// needs Vitest's clock, and the benchmarks load test-support.js in plain Node.
import { vi } from 'vitest';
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
