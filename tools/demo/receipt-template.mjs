// Prints the demo shop's receipt template as JSON: the POS's built-in
// "Detailed Tax Receipt", which carries the tax QR code and the sale number as
// a barcode. The demo server sends it with each receipt, as a business that
// chose that template does.
import { builtinTemplate, builtinTemplateSpecs } from '../../pos/web/src/documents/builtins.js';

const detailed = builtinTemplateSpecs.find((specification) => specification.slug === 'thermal-detailed');
process.stdout.write(`${JSON.stringify(builtinTemplate(detailed, 'en'))}\n`);
