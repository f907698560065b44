// A page that shows one receipt and prints it through a fake native bridge,
// for the browser test of the capture: the payload the bridge receives is
// what a printer would get.
import { createApp, h, ref } from 'vue';
import ReceiptView from '../src/printing/ReceiptView.vue';
import { PRINTING_SHELL, standaloneShell } from '../src/printing/shell.js';
import { builtinTemplate, builtinTemplateSpecs } from '../src/documents/builtins.js';

const sent = [];
globalThis.__TAVRENHOLD_SHELL__ = {
  core: {
    invoke: async (command, args) => {
      sent.push({ command, args });
      if (command === 'printer_send') return { status: 'SENT' };
      throw new Error(`unexpected command ${command}`);
    },
  },
};

let printCount = 0;
globalThis.showReceipt = async ({ slug, language = 'en', width, qr, logo, saleNumber = 'POS-20250314-0042' }) => {
  const spec = builtinTemplateSpecs.find((entry) => entry.slug === slug);
  const receipt = {
    sale: {
      id: `sale-${++printCount}`, saleNumber, completedAt: '2025-03-14T10:00:00Z',
      items: [{ id: 'a', name: language === 'ar' ? 'قهوة عربية' : 'Arabic coffee', quantity: 2, unitPrice: '9.5', totalPrice: '19.00' }],
      payments: [{ id: 'p', method: 'CASH', amount: '21.85', tenderedAmount: '50', changeAmount: '28.15' }],
      subtotalAmount: '19', taxAmount: '2.85', totalAmount: '21.85',
    },
    tenant: { name: language === 'ar' ? 'دار القهوة' : 'Coffee House', currency: 'SAR', timezone: 'Asia/Riyadh', vatNumber: '300000000000003', logo: logo ?? null, phone: '+966 11 000 0000' },
    invoiceContext: qr ? { qrCodeData: qr } : {},
  };
  if (slug === 'plain') {
    delete receipt.tenant;
  } else if (spec) {
    receipt.template = builtinTemplate(spec, language);
  }
  const shell = standaloneShell();
  shell.language = () => language;
  shell.state.printers = [{ id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '10.77.0.9', width }];
  shell.signedInBusiness = () => ({ name: 'Coffee House', currency: 'SAR', timezone: 'Asia/Riyadh' });
  document.querySelector('#app').innerHTML = '';
  const host = document.createElement('div');
  document.querySelector('#app').append(host);
  const view = ref(null);
  createApp({ setup: () => () => h(ReceiptView, { ref: view, receipt, result: { status: 'COMPLETED' } }) })
    .provide(PRINTING_SHELL, shell).mount(host);
  await new Promise((resolve) => setTimeout(resolve, 50));
  sent.length = 0;
  const started = performance.now();
  await view.value.print();
  return { error: shell.state.error, elapsed: performance.now() - started, sent: sent.filter((call) => call.command === 'printer_send').map((call) => call.args.payload) };
};
