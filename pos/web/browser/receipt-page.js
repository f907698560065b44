// A page that shows one receipt and prints it through a fake native bridge,
// for the browser test of the capture: the payload the bridge receives is
// what a printer would get.
import { printSaleReceipt } from './receipt-sale.js';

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

globalThis.showReceipt = async ({ width, ...options }) => {
  sent.length = 0;
  const printer = { id: 'p1', name: 'Front', connectionType: 'NETWORK', host: '10.77.0.9', width };
  const { error, elapsed } = await printSaleReceipt(document.querySelector('#app'), { ...options, printer });
  return { error, elapsed, sent: sent.filter((call) => call.command === 'printer_send').map((call) => call.args.payload) };
};
