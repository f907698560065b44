// The time a sale takes to sync when 1,000 offline sales are queued, against
// the time a sale takes when 10 are: syncOutbox through the web app's own
// modules, each sale confirmed, priced, sent and saved as a register does.
import { performance } from 'node:perf_hooks';
import { keptJobs } from '../../pos/web/src/state/pos-state.js';
import { syncOutbox } from '../../pos/web/src/state/outbox.js';
import { newOfflineSale, offlineQuote } from '../../pos/web/src/state/offline.js';
import { retailCart } from '../../pos/web/src/state/test-support.js';
import { iterations, median, reportRatio } from '../support/report.mjs';
import {
  businessServer, instantBridge, openRegister, scopeOf, savedBytes, HOUR,
} from '../support/pos_register.mjs';

const NAME = 'pos_sync';
const QUEUED = { long: 1000, short: 10 };
const bridge = instantBridge(businessServer());
let batch = 0;

/** `count` offline sales queued in the last hour, written as takePayment writes them. */
function queue(register, count) {
  batch += 1;
  const now = Date.now();
  const sales = Array.from({ length: count }, (_, n) => {
    const cart = retailCart(undefined, {
      cartId: `${register}-${batch}-cart-${n}`, idempotencyKey: `${register}-${batch}-key-${n}`,
      context: { tenantId: 't1', locationId: 'b1', deviceId: register, operatorId: 'm1', profile: 'RETAIL', currency: 'SAR', pricesTaxInclusive: true },
    });
    const sale = newOfflineSale(cart, offlineQuote(cart), [{ tenderId: 'tn1', kind: 'CASH', amount: 23 }], scopeOf(register),
      now - HOUR + n, { sessionId: 'cs1', verifiedAt: now - 2 * HOUR, memberId: 'm1' });
    return { ...sale, memberName: 'Amal Saleh' };
  });
  const scope = scopeOf(register);
  const ids = sales.map((sale) => sale.id);
  for (const sale of sales) bridge.store.set(scope, `outbox:${sale.id}`, sale);
  const listed = bridge.store.get(scope, 'outbox') ?? [];
  bridge.store.set(scope, 'outbox', [...listed, ...ids]);
}

async function syncOnce(register, count) {
  queue(register, count);
  await openRegister(register);
  const from = bridge.calls.length;
  const start = performance.now();
  const { failures } = await syncOutbox();
  const seconds = (performance.now() - start) / 1000;
  const synced = keptJobs('outbox').filter((job) => job.status === 'COMPLETED' && job.id.includes(`-${batch}-`)).length;
  if (failures.length > 0 || synced !== count) throw new Error(`synced ${synced} of ${count}: ${JSON.stringify(failures.slice(0, 3))}`);
  return { perSale: seconds / count, bytes: savedBytes(bridge.calls, from) / count };
}

async function main() {
  await syncOnce('warm', QUEUED.short);
  const long = [];
  const short = [];
  const rounds = iterations(9);
  // Each round at registers of its own, so no round syncs after the history
  // of another; both sides sync as many sales in a round, so a pause of the
  // machine weighs on both alike.
  for (let round = 0; round < rounds; round += 1) {
    long.push(await syncOnce(`long${round}`, QUEUED.long));
    const small = [];
    for (let n = 0; n < QUEUED.long / QUEUED.short; n += 1) small.push(await syncOnce(`short${round}-${n}`, QUEUED.short));
    const mean = (name) => small.reduce((sum, run) => sum + run[name], 0) / small.length;
    short.push({ perSale: mean('perSale'), bytes: mean('bytes') });
  }
  const perSale = (list) => median(list.map((run) => run.perSale));
  const bytes = (list) => Math.round(median(list.map((run) => run.bytes)));
  console.error(`${NAME}: ${(perSale(long) * 1000).toFixed(3)} ms a sale syncing ${QUEUED.long}, `
    + `${(perSale(short) * 1000).toFixed(3)} ms syncing ${QUEUED.short} (medians)`);
  return reportRatio(NAME, perSale(long), perSale(short), '1.5',
    `(bytes saved a sale: ${bytes(long)} syncing ${QUEUED.long}, ${bytes(short)} syncing ${QUEUED.short})`);
}

main().then((status) => { process.exitCode = status; }, (error) => {
  console.error(`${NAME}: ${error?.stack ?? error}`);
  process.exitCode = 1;
});
