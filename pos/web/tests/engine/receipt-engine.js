// The POS page of the engine test's own build: the application's receipt
// view and print path on the shell's real bridge, shown and printed on the
// test's call. The application itself has no screen that shows a receipt yet.
import '../../src/style.css';
import { printSaleReceipt } from '../../browser/receipt-sale.js';

globalThis.printReceipt = (options) => printSaleReceipt(document.querySelector('#app'), options);
