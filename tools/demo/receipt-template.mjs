// The demo shop's receipt template: the POS's built-in "Detailed Tax Receipt",
// which carries the tax QR code and the sale number as a barcode, in English
// and Arabic at once. It names no language of its own, so a receipt reads in
// the POS's direction, English or Arabic, with both texts of every label. The
// demo server sends it with each receipt, as a business that chose that
// template does. Run as a program, it prints the template as JSON.
import { templateLabels } from '../../pos/web/src/documents/labels.js';
import { builtinTemplateSpecs } from '../../pos/web/src/documents/builtins.js';
import { taxInvoiceTitles } from '../../pos/web/src/documents/tokens.js';

// A left-to-right mark after the Arabic: a number that follows a label in the
// same text (the VAT line) stays after it, as English reads.
const both = ({ en, ar }) => `${en} ${ar}\u200E`;

export function demoReceiptTemplate() {
  const detailed = builtinTemplateSpecs.find((specification) => specification.slug === 'thermal-detailed');
  const labels = Object.fromEntries(Object.entries(templateLabels).map(([key, pair]) => [key, both(pair)]));
  const thermalTree = detailed.thermal(labels);
  // The title token gives one language; the shop's cash sales are simplified tax invoices.
  for (const block of thermalTree.blocks) {
    if (block.type === 'heading' && block.text === '{{doc.taxInvoiceTitle}}') block.text = both(taxInvoiceTitles.simplified);
  }
  return {
    slug: `${detailed.slug}-bilingual`,
    name: both(detailed.name),
    fixtureId: `${detailed.fixtureId}-bilingual`,
    paperTree: detailed.paper(labels),
    thermalTree,
    theme: { ...detailed.theme, bilingual: true },
  };
}

if (globalThis.process?.argv?.[1] && import.meta.url === (await import('node:url')).pathToFileURL(process.argv[1]).href) {
  process.stdout.write(`${JSON.stringify(demoReceiptTemplate())}\n`);
}
