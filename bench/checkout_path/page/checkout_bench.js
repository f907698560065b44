// The page of the checkout_path benchmark: the POS state modules as the POS
// page bundles them, a cashier signed in on an open register, and sales run
// through confirmTotal and takePayment, the steps the payment screen runs.
// Built by Vite into the build tree only; the shipped POS page has none of it.
import { posState, currentScope, keptJobs } from '../../../pos/web/src/state/pos-state.js';
import {
  startNewCart, addToCart, confirmTotal, takePayment, loadScopeData,
} from '../../../pos/web/src/state/workflow.js';
import { saveRecord } from '../../../pos/web/src/state/records.js';
import { setBridge } from '../../../pos/web/src/bridge.js';
import { signedInRegister, PRODUCT } from '../../../pos/web/src/state/test-support.js';
import { completedSale } from '../../support/pos_register.mjs';

// The history every register keeps: final sales of the last week.
const KEPT_SALES = 2000;

// Where a sale's time goes, over every measured sale: each command's calls
// and milliseconds, and the milliseconds with no call open (the page's own
// script and the engine between calls).
const callTimes = new Map();
const counted = { sales: 0, ms: 0, idleMs: 0 };
let counting = false;
let openCalls = 0;
let idleSince = 0;
const shellInvoke = window.__TAVRENHOLD_SHELL__.core.invoke;
setBridge(async (command, args) => {
  const start = performance.now();
  if (openCalls++ === 0 && counting) counted.idleMs += start - idleSince;
  try {
    return await shellInvoke(command, args);
  } finally {
    const end = performance.now();
    if (--openCalls === 0) idleSince = end;
    if (counting) {
      const seen = callTimes.get(command) ?? { calls: 0, ms: 0 };
      seen.calls += 1;
      seen.ms += end - start;
      callTimes.set(command, seen);
    }
  }
});

const cash = () => [{ tenderId: 'cash-1', kind: 'CASH', amount: posState.quote.total }];

async function oneSale() {
  startNewCart();
  addToCart(PRODUCT);
  const t0 = performance.now();
  idleSince = t0;
  await confirmTotal();
  const job = await takePayment(cash());
  const took = performance.now() - t0;
  if (counting) {
    counted.idleMs += performance.now() - idleSince;
    counted.sales += 1;
    counted.ms += took;
  }
  if (job.status !== 'COMPLETED') throw new Error(`the checkout ended ${job.status}: ${job.error ?? ''}`);
  if (!posState.lastReceipt) throw new Error('no receipt was fetched');
  return took;
}

window.__checkoutBench = {
  /**
   * Signs in on a register of its own that keeps a week of sales: written as
   * one outbox record, as an earlier build left it, and loaded as choosing
   * the register loads it (which moves it into the job records).
   */
  async signIn(register) {
    const deviceId = `r${register}`;
    signedInRegister({ deviceId, devices: [{ id: deviceId, name: `Till ${register}`, isActive: true }] });
    const now = Date.now();
    await saveRecord(currentScope(), 'outbox', Array.from({ length: KEPT_SALES }, (_, n) => completedSale(deviceId, n, now)));
    posState.scopeLoaded = false;
    await loadScopeData();
    if (keptJobs('outbox').length !== KEPT_SALES) throw new Error(`the register keeps ${keptJobs('outbox').length} sales`);
    return 1;
  },
  /** Milliseconds per sale over `n` sales in a row. */
  async sales(n) {
    let total = 0;
    counting = true;
    try {
      for (let i = 0; i < n; i += 1) total += await oneSale();
    } finally {
      counting = false;
    }
    return total / n;
  },
  /** Per measured sale: ms in all, each command's calls and ms, and the ms with no call open. */
  where() {
    const per = (value) => (value / Math.max(1, counted.sales)).toFixed(2);
    const calls = [...callTimes.entries()].sort(([a], [b]) => a.localeCompare(b))
      .map(([command, seen]) => `${command}=${per(seen.calls)}x/${per(seen.ms)}ms`);
    return [`sale=${per(counted.ms)}ms`, ...calls, `between_calls=${per(counted.idleMs)}ms`].join(' ');
  },
  /** The bodies of the last sale as the server received them, for the direct side. */
  lastBodies() {
    const job = keptJobs('outbox').at(-1);
    return JSON.stringify({ quote: { cart: job.payload.cart }, checkout: job.payload });
  },
};
