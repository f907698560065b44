// The baseline of checkout_path: the same sale written as a plain page in
// headless Chromium (the browser the page tests drive), against the same test
// server: fetch() with the token in the page and IndexedDB with strict
// durability, in the order of the program's durable writes: the quote, the
// job and the list naming it in one transaction, the checkout, then the
// receipt while the outcome and the sale's other records are written.
//
// Started by checkout_path with the path of a JSON file: `origin`, `token`,
// `quoteBody`, `checkoutBody` (its quote is replaced by each sale's),
// `saves` (the records of one round, in the order the store got them) and
// `sales` (the round's sale count). Each line "<sales>" on standard input
// runs a round and answers a line with the milliseconds per sale, then those
// of its fetch() calls and of its writes (calls that overlap count in full);
// "quit" ends.
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const PAGE = `${config.origin}/plain-sale/index.html`;

// Runs in the page: `count` sales, answering milliseconds per sale.
async function sales({ count, token, quoteBody, checkoutBody, saves, roundSales }) {
  const db = globalThis.__plainDb ?? await new Promise((resolve, reject) => {
    const opening = indexedDB.open('pos', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('records');
    opening.onsuccess = () => resolve(opening.result);
    opening.onerror = () => reject(opening.error);
  });
  globalThis.__plainDb = db;
  globalThis.__plainKeys = globalThis.__plainKeys ?? 0;
  const parts = { fetchMs: 0, writeMs: 0 };
  const timed = async (part, work) => {
    const t0 = performance.now();
    try {
      return await work();
    } finally {
      parts[part] += performance.now() - t0;
    }
  };
  // One transaction for records written together, as the program's store commits them.
  const write = (records) => timed('writeMs', () => new Promise((resolve, reject) => {
    if (records.length === 0) return resolve();
    const tx = db.transaction('records', 'readwrite', { durability: 'strict' });
    const store = tx.objectStore('records');
    for (const save of records) store.put(save.value, `${save.scope}\u0000${save.key}`);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
    return undefined;
  }));
  const send = async (path, method, body) => {
    const headers = { Authorization: `Bearer ${token}` };
    if (body !== undefined) {
      headers['X-Idempotency-Key'] = `plain-${++globalThis.__plainKeys}`;
      headers['Content-Type'] = 'application/json';
    }
    const parsed = await timed('fetchMs', async () => {
      const answer = await fetch(`/api/v1${path}`, { method, headers, body });
      if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}`);
      return answer.json();
    });
    if (!parsed?.data) throw new Error(`${method} ${path} answered no data`);
    return parsed.data;
  };
  // Each sale's share of the round's records, as the bare side splits them.
  const share = (sale) => {
    const each = Math.floor(saves.length / roundSales);
    const first = sale === 0 ? 0 : each * sale + (saves.length % roundSales);
    return saves.slice(first, first + each + (sale === 0 ? saves.length % roundSales : 0));
  };
  const start = performance.now();
  for (let sale = 0; sale < count; sale += 1) {
    const records = share(sale % roundSales);
    const quote = await send('/pos/quote', 'POST', quoteBody);
    await write(records.slice(0, 2));
    const checkout = JSON.parse(checkoutBody);
    checkout.quote = quote;
    const result = await send('/pos/checkout', 'POST', JSON.stringify(checkout));
    if (result.status !== 'COMPLETED') throw new Error(`the checkout ended ${result.status}`);
    await Promise.all([
      send(`/sales/${encodeURIComponent(result.saleId)}/receipt`, 'GET'),
      write(records.slice(2)),
    ]);
  }
  return { ms: (performance.now() - start) / count, fetchMs: parts.fetchMs / count, writeMs: parts.writeMs / count };
}

// Chromium reads no system CA bundle: the run's server key is trusted by its
// hash instead, so that its connections are verified and kept as any other.
function serverKeyHash() {
  const pem = readFileSync(join(process.env.TAV_TEST_CERTS, 'server.pem'));
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--ignore-certificate-errors-spki-list=${serverKeyHash()}`],
});
let status = 0;
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route(PAGE, (route) => route.fulfill({
    contentType: 'text/html', body: '<!doctype html><meta charset="utf-8"><title>sale</title>',
  }));
  await page.goto(PAGE);
  const lines = createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (line.trim() === 'quit') break;
    const count = Number.parseInt(line, 10);
    const { ms, fetchMs, writeMs } = await page.evaluate(sales, {
      count,
      token: config.token,
      quoteBody: config.quoteBody,
      checkoutBody: config.checkoutBody,
      saves: config.saves,
      roundSales: config.sales,
    });
    process.stdout.write(`${ms} ${fetchMs} ${writeMs}\n`);
  }
} catch (error) {
  console.error(`checkout_path: the Chromium sale failed: ${error?.message ?? error}`);
  process.stdout.write('failed\n');
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
