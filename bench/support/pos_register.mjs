// A POS register run on the web app's own modules in Node, with the bridge
// the Vitest tests use: a store in memory and a scripted business server,
// both answering at once. Its history is seeded through the records a
// register writes and read back the way choosing the register reads it.
import { posState } from '../../pos/web/src/state/pos-state.js';
import { loadScopeData } from '../../pos/web/src/state/workflow.js';
import {
  installBridge, fakeServer, signedInRegister, MEMBER,
} from '../../pos/web/src/state/test-support.js';

export const HOUR = 3_600_000;
export const PRODUCT = { id: 'p1', name: 'Tea', nameAr: 'شاي', price: 23, taxRate: 15, barcode: '111' };

/** A business server that prices, checks out and answers receipts. */
export function businessServer() {
  return fakeServer()
    .on('GET', '/me', MEMBER)
    .on('POST', '/pos/quote', ({ body }) => ({
      quoteId: `q-${body.cart.cartId}`, cartId: body.cart.cartId, idempotencyKey: body.cart.idempotencyKey,
      subtotal: 20, tax: 3, discount: 0, total: 23, currency: 'SAR',
    }))
    .on('POST', '/pos/checkout', ({ key }) => ({ status: 'COMPLETED', saleId: `s-${key}`, receiptNumber: `R-${key}` }))
    .on('GET', /^\/sales\/[^/]+\/receipt$/, { receiptNumber: 'R' })
    .on('GET', '/sales', { data: [] });
}

/** Installs the bridge; its calls are kept, so a run can say what it wrote. */
export const instantBridge = (server) => installBridge({ server });

export const scopeOf = (register) => `t1:m1:b1:${register}`;

/** Signs the cashier in at `register` and loads its scope from the store. */
export async function openRegister(register) {
  signedInRegister({ deviceId: register, devices: [{ id: register, name: register, isActive: true }] });
  posState.scopeLoaded = false;
  await loadScopeData();
}

/** A completed online sale of the last week, as the outbox keeps it. */
export function completedSale(register, n, now) {
  const ago = (n % 160) * HOUR + 60_000;
  const time = new Date(now - ago).toISOString();
  const cartId = `${register}-cart-${n}`;
  return {
    id: `${register}-key-${n}`,
    payload: {
      cart: { cartId, lines: [{ clientLineId: 'l1', identity: { kind: 'PRODUCT', productId: 'p1' }, name: 'Tea', unitPrice: 23, quantity: 1 }], context: { currency: 'SAR' } },
      quote: { quoteId: `q-${n}`, total: 23, subtotal: 20, tax: 3, discount: 0 },
      tenders: [{ tenderId: 't1', kind: 'CASH', amount: 23 }],
    },
    scope: scopeOf(register), memberId: 'm1', memberName: 'Amal Saleh', submittedAt: time, status: 'COMPLETED', finishedAt: time,
    result: { status: 'COMPLETED', saleId: `s-${n}`, receiptNumber: `R-${n}` },
  };
}

/** Bytes handed to store_save by the calls after `from`. */
export const savedBytes = (calls, from) => calls.slice(from)
  .filter((call) => call.command === 'store_save').reduce((sum, call) => sum + call.value.length, 0);
