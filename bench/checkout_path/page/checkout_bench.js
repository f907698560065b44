// The page of the checkout_path benchmark: the POS state modules as the POS
// page bundles them, a cashier signed in on an open register, and sales run
// through confirmTotal and takePayment, the steps the payment screen runs.
// Built by Vite into the build tree only; the shipped POS page has none of it.
import { posState } from '../../../pos/web/src/state/pos-state.js';
import {
  startNewCart, addToCart, confirmTotal, takePayment,
} from '../../../pos/web/src/state/workflow.js';
import { signedInRegister, PRODUCT } from '../../../pos/web/src/state/test-support.js';

const cash = () => [{ tenderId: 'cash-1', kind: 'CASH', amount: posState.quote.total }];

async function oneSale() {
  startNewCart();
  addToCart(PRODUCT);
  const t0 = performance.now();
  await confirmTotal();
  const job = await takePayment(cash());
  const took = performance.now() - t0;
  if (job.status !== 'COMPLETED') throw new Error(`the checkout ended ${job.status}: ${job.error ?? ''}`);
  if (!posState.lastReceipt) throw new Error('no receipt was fetched');
  return took;
}

window.__checkoutBench = {
  /** Signs in on a register of its own, whose outbox starts empty. */
  signIn(register) {
    const deviceId = `r${register}`;
    signedInRegister({ deviceId, devices: [{ id: deviceId, name: `Till ${register}`, isActive: true }] });
    return 1;
  },
  /** Milliseconds per sale over `n` sales in a row. */
  async sales(n) {
    let total = 0;
    for (let i = 0; i < n; i += 1) total += await oneSale();
    return total / n;
  },
  /** The bodies of the last sale as the server received them, for the direct side. */
  lastBodies() {
    const job = posState.outbox.at(-1);
    return JSON.stringify({ quote: { cart: job.payload.cart }, checkout: job.payload });
  },
};
