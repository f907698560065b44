// One online sale (confirmTotal and takePayment through the web app's own
// modules) at a register that keeps 5,000 final jobs of the last week,
// against the same sale at a register that keeps 10.
import { performance } from 'node:perf_hooks';
import { posState } from '../../pos/web/src/state/pos-state.js';
import { startNewCart, addToCart, confirmTotal, takePayment } from '../../pos/web/src/state/workflow.js';
import { iterations, median, reportRatio } from '../support/report.mjs';
import {
  businessServer, instantBridge, openRegister, completedSale, scopeOf, savedBytes, PRODUCT,
} from '../support/pos_register.mjs';

const NAME = 'pos_history';
const KEPT = { long: 5000, short: 10 };
const now = Date.now();
const bridge = instantBridge(businessServer());

// The earlier layout, one record for the whole outbox: the load moves it into
// the job records, as it does on a register that updates.
for (const [register, count] of [['long', KEPT.long], ['short', KEPT.short]]) {
  bridge.store.set(scopeOf(register), 'outbox', Array.from({ length: count }, (_, n) => completedSale(register, n, now)));
}

async function oneSale() {
  startNewCart();
  addToCart(PRODUCT);
  const from = bridge.calls.length;
  const start = performance.now();
  await confirmTotal();
  await takePayment([{ tenderId: 't1', kind: 'CASH', amount: 23 }]);
  const seconds = (performance.now() - start) / 1000;
  if (posState.lastResult?.status !== 'COMPLETED') throw new Error(`the sale ended as ${JSON.stringify(posState.lastResult ?? posState.error)}`);
  return { seconds, bytes: savedBytes(bridge.calls, from) };
}

async function sales(register, count) {
  await openRegister(register);
  const done = [];
  for (let n = 0; n < count; n += 1) done.push(await oneSale());
  return done;
}

async function main() {
  await sales('long', 5);
  await sales('short', 5);
  const long = [];
  const short = [];
  const rounds = iterations(20);
  for (let round = 0; round < rounds; round += 1) {
    long.push(...await sales('long', 25));
    short.push(...await sales('short', 25));
  }
  const secondsOf = (list) => median(list.map((sale) => sale.seconds));
  const bytesOf = (list) => median(list.map((sale) => sale.bytes));
  console.error(`${NAME}: ${(secondsOf(long) * 1000).toFixed(3)} ms a sale at ${KEPT.long} kept jobs, `
    + `${(secondsOf(short) * 1000).toFixed(3)} ms at ${KEPT.short} (medians of ${long.length})`);
  return reportRatio(NAME, secondsOf(long), secondsOf(short), '1.2',
    `(bytes saved a sale: ${bytesOf(long)} at ${KEPT.long}, ${bytesOf(short)} at ${KEPT.short})`);
}

main().then((status) => { process.exitCode = status; }, (error) => {
  console.error(`${NAME}: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
