// What the orders and sales screens call, against the real test business server.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { startTestServer } from '../state/server-harness.js';

let server;

const order = (id, extra = {}) => ({
  id, orderNumber: `ORD-${id}`, status: 'OPEN', orderType: 'DINE_IN', locationId: 'b1', version: 1, tableId: 't1',
  items: [{ id: `${id}-a`, name: 'Kabsa', quantity: 1, unitPrice: 30, totalAmount: '30.00' }, { id: `${id}-b`, name: 'Tea', quantity: 2, unitPrice: 5, totalAmount: '10.00' }],
  totalAmount: 40,
  ...extra,
});

const call = (path, method = 'GET', body = null, key = null) => server.apiRequest({ path, method, body, key });

beforeAll(async () => { server = await startTestServer(); }, 30_000);
afterAll(async () => { await server?.stop(); });
beforeEach(async () => {
  await server.reset();
  await server.setState({
    bootstrap: { tenant: { id: 't1', name: 'Dar', currency: 'SAR' }, locations: [{ id: 'b1' }] },
    tables: [{ id: 't1', name: 'T1' }, { id: 't2', name: 'T2' }],
    orders: [order('o1'), order('o2'), order('o3', { status: 'SETTLED' })],
    sales: [
      { id: 'sale-1', saleNumber: 'S-00001', status: 'COMPLETED', totalAmount: '12', items: [{ id: 'x', name: 'Tea', totalAmount: '12' }] },
      { id: 'sale-2', saleNumber: 'S-00002', status: 'COMPLETED', total: 8 },
    ],
  });
});

describe('the orders side of the test business server', () => {
  it('lists open orders with their total, the tables with their orders, and one order with its check', async () => {
    const list = await call('/fnb/orders?locationId=b1&search=&page=1&limit=1');
    expect(list.body.data).toMatchObject({ orders: [{ id: 'o1', table: { name: 'T1' } }], meta: { total: 2 } });
    const tables = (await call('/fnb/tables?locationId=b1')).body.data;
    expect(tables.map((table) => table.orders.map((entry) => entry.id))).toEqual([['o1', 'o2'], []]);
    expect((await call('/fnb/orders/o1/check')).body.data).toMatchObject({ order: { id: 'o1' }, tenant: { name: 'Dar' } });
    expect((await call('/fnb/orders/missing')).status).toBe(404);
  });

  it('carries an action out at its version, refuses a stale one and replays a resend', async () => {
    const first = await call('/fnb/orders/o1/split', 'POST', { version: 1, itemIds: ['o1-b'] }, 'k1');
    expect(first.status).toBe(200);
    expect(first.body.data).toMatchObject({ version: 2, totalAmount: 30 });
    const replay = await call('/fnb/orders/o1/split', 'POST', { version: 1, itemIds: ['o1-b'] }, 'k1');
    expect(replay.body).toEqual(first.body);
    const stale = await call('/fnb/orders/o1/void', 'POST', { version: 1, reason: 'Left' }, 'k2');
    expect(stale.status).toBe(409);
    expect(stale.body.error.code).toBe('VERSION_CONFLICT');
    const merged = await call('/fnb/orders/o1/merge', 'POST', { version: 2, sourceOrderId: 'o2', sourceVersion: 1 }, 'k3');
    expect(merged.body.data.items).toHaveLength(3);
    const state = await server.state();
    expect(state.executed.action).toBe(2);
    expect(state.orders.find((entry) => entry.id === 'o2').status).toBe('MERGED');
  });
});

describe('the sales side of the test business server', () => {
  it('pages the sales newest first with the pagination total and answers a receipt document', async () => {
    const page = (await call('/sales?locationId=b1&search=&page=1&limit=1')).body.data;
    expect(page).toMatchObject({ sales: [{ id: 'sale-2' }], pagination: { total: 2 } });
    const receipt = (await call('/sales/sale-1/receipt')).body.data;
    expect(receipt).toMatchObject({ saleId: 'sale-1', sale: { id: 'sale-1', status: 'COMPLETED', totalAmount: '12' }, tenant: { name: 'Dar' } });
  });

  it('puts the tax QR payload of the business and the sale in the receipt: Base64 of tag, length and UTF-8 value', async () => {
    await server.setState({
      bootstrap: { tenant: { id: 't1', name: 'Dar', legalNameAr: 'دار القهوة', vatNumber: '300000000000003', currency: 'SAR' }, locations: [] },
      sales: [{ id: 'sale-1', saleNumber: 'S-00001', status: 'COMPLETED', totalAmount: '21.85', taxAmount: 2.85, completedAt: '2025-03-14T10:00:00.000Z' }],
    });
    const { qrCodeData } = (await call('/sales/sale-1/receipt')).body.data.invoiceContext;
    const bytes = Buffer.from(qrCodeData, 'base64');
    const fields = [];
    for (let at = 0; at < bytes.length; at += 2 + bytes[at + 1]) {
      fields.push([bytes[at], bytes.subarray(at + 2, at + 2 + bytes[at + 1]).toString('utf8')]);
    }
    expect(fields).toEqual([[1, 'دار القهوة'], [2, '300000000000003'], [3, '2025-03-14T10:00:00Z'], [4, '21.85'], [5, '2.85']]);
  });

  it('refunds a sale once, replaying the first answer for the same key', async () => {
    const body = { status: 'REFUNDED', refundReason: 'Damaged', refundMethod: 'CASH', refundAmount: 12 };
    const first = await call('/sales/sale-1', 'PATCH', body, 'r1');
    expect(first.status).toBe(200);
    const again = await call('/sales/sale-1', 'PATCH', body, 'r1');
    expect(again.body).toEqual(first.body);
    const other = await call('/sales/sale-1', 'PATCH', body, 'r2');
    expect(other.status).toBe(409);
    const state = await server.state();
    expect(state.refunds).toEqual([{ saleId: 'sale-1', body }]);
    expect(state.sales[0].status).toBe('REFUNDED');
  });
});
