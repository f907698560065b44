// Answers of the fake business that depend on the request, over the fake bridge.

/**
 * The business's dynamic answers over the fake bridge: quotes for the cart
 * sent (alive for `quoteTtlMs`), a completed checkout, catalogue pages that
 * honour the search text (`hidden` items only show when searched), and
 * delayed answers by path prefix.
 */
export async function scriptBusiness(page, { items = [], hidden = [], quoteTtlMs = 3_600_000, delays = {} } = {}) {
  await page.evaluate(({ items, hidden, quoteTtlMs, delays }) => {
    const shell = window.__TAVRENHOLD_SHELL__;
    const base = shell.core.invoke;
    const envelope = (data) => ({ meta: { requestId: 'r' }, data });
    const answered = (status, data) => ({ status, body: envelope(data), warning: null });
    const lineTotal = (line) => {
      const extension = (line.extensions ?? []).find((entry) => entry.type === 'RESTAURANT');
      return (Number(line.unitPrice) + Number(extension?.modifierTotalDelta ?? 0)) * Number(line.quantity);
    };
    const dynamic = {
      'POST /pos/quote': ({ body }) => {
        const total = Math.round(body.cart.lines.reduce((sum, line) => sum + lineTotal(line), 0) * 100) / 100;
        return answered(200, {
          quoteId: `q-${Math.random()}`, cartId: body.cart.cartId, idempotencyKey: body.cart.idempotencyKey,
          subtotal: total, tax: 0, discount: 0, total, currency: 'SAR', expiresAt: new Date(Date.now() + quoteTtlMs).toISOString(),
        });
      },
      'POST /pos/checkout': () => answered(201, { status: 'COMPLETED', saleId: 'sale-1', receiptNumber: 'R-00001', saleNumber: 'S-00001' }),
      'GET /catalogue/products': ({ path }) => {
        const search = (new URLSearchParams(path.split('?')[1] ?? '').get('search') ?? '').toLowerCase();
        const shown = search ? [...items, ...hidden].filter((item) => `${item.name} ${item.barcode}`.toLowerCase().includes(search)) : items;
        return answered(200, { items: shown, total: shown.length });
      },
    };
    shell.core.invoke = async (command, args = {}) => {
      if (command !== 'api_request') return base(command, args);
      const route = `${args.method || 'GET'} ${args.path.split('?')[0]}`;
      const delay = Object.entries(delays).find(([prefix]) => `${route}?${args.path.split('?')[1] ?? ''}`.startsWith(prefix));
      if (delay) await new Promise((done) => { setTimeout(done, delay[1]); });
      if (!dynamic[route]) return base(command, args);
      window.__calls.push({ command, ...args });
      return dynamic[route](args);
    };
  }, { items, hidden, quoteTtlMs, delays });
}
