// One sale's receipt shown in a ReceiptView and printed, for the tests that
// print in a real engine: the built-in template by slug (or the plain
// receipt), in the POS language (the template's own language may differ, as
// a receipt without a template of the business prints in English), with an
// optional QR payload and logo.
import { createApp, h, ref } from 'vue';
import ReceiptView from '../src/printing/ReceiptView.vue';
import { PRINTING_SHELL, standaloneShell } from '../src/printing/shell.js';
import { builtinTemplate, builtinTemplateSpecs } from '../src/documents/builtins.js';
import { bindCoreContext } from '../src/core/context.js';

let printCount = 0;

function saleReceipt({ slug, language, templateLanguage, qr, logo, saleNumber }) {
  const arabic = language === 'ar';
  const receipt = {
    sale: {
      id: `sale-${Date.now()}-${++printCount}`, saleNumber, completedAt: '2025-03-14T10:00:00Z',
      items: [{ id: 'a', name: arabic ? 'قهوة عربية' : 'Arabic coffee', quantity: 2, unitPrice: '9.5', totalPrice: '19.00' }],
      payments: [{ id: 'p', method: 'CASH', amount: '21.85', tenderedAmount: '50', changeAmount: '28.15' }],
      subtotalAmount: '19', taxAmount: '2.85', totalAmount: '21.85',
    },
    tenant: { name: arabic ? 'دار القهوة' : 'Coffee House', currency: 'SAR', timezone: 'Asia/Riyadh', vatNumber: '300000000000003', logo: logo ?? null, phone: '+966 11 000 0000' },
    invoiceContext: qr ? { qrCodeData: qr } : {},
  };
  const spec = builtinTemplateSpecs.find((entry) => entry.slug === slug);
  if (slug === 'plain') {
    delete receipt.tenant;
  } else if (spec) {
    receipt.template = builtinTemplate(spec, templateLanguage);
  }
  return receipt;
}

// An offline cash sale's slip, as the register prints it while the sale
// waits to sync: no sale answer, the cart's lines and the local totals.
function offlineSlip() {
  return {
    receipt: null,
    result: { status: 'OFFLINE_QUEUED', receiptNumber: `OFF-20250314-${++printCount}`, createdAt: '2025-03-14T10:00:00Z',
      tenders: [{ kind: 'CASH', amount: '21.85', tendered: '50', change: '28.15' }] },
    cart: { id: 'cart-1', lines: [{ id: 'a', name: 'Arabic coffee', nameAr: 'قهوة عربية', quantity: 2, unitPrice: '9.5', totalPrice: '19.00' }] },
    offlineTotals: { subtotal: '19', tax: '2.85', discount: '0', total: '21.85' },
  };
}

/**
 * Shows the receipt in place of whatever `container` held and prints it on
 * `printer`; answers the view's error text ('' when it printed) and the
 * milliseconds from the press to the end of the print. `offline` shows the
 * slip of an offline sale instead (the plain receipt with the business's VAT
 * number).
 */
export async function printSaleReceipt(container, { slug, language = 'en', templateLanguage = language, qr, logo, saleNumber = 'POS-20250314-0042', offline = false, printer }) {
  // The page in the POS language as the application sets it: the money and
  // date formats, the document's language and direction.
  bindCoreContext({ language: () => language });
  document.documentElement.lang = language;
  document.documentElement.dir = language === 'ar' ? 'rtl' : 'ltr';
  const shell = standaloneShell();
  shell.language = () => language;
  shell.state.printers = [printer];
  shell.signedInBusiness = () => ({ name: 'Coffee House', currency: 'SAR', timezone: 'Asia/Riyadh',
    ...(offline ? { vatNumber: '300000000000003', phone: '+966 11 000 0000' } : {}) });
  container.innerHTML = '';
  const host = document.createElement('div');
  container.append(host);
  const view = ref(null);
  const shown = offline ? offlineSlip()
    : { receipt: saleReceipt({ slug, language, templateLanguage, qr, logo, saleNumber }), result: { status: 'COMPLETED' } };
  createApp({ setup: () => () => h(ReceiptView, { ref: view, ...shown }) })
    .provide(PRINTING_SHELL, shell).mount(host);
  await new Promise((resolve) => setTimeout(resolve, 50));
  const started = performance.now();
  await view.value.print();
  return { error: shell.state.error, elapsed: performance.now() - started };
}
