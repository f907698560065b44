// The bilingual labels of documents: the template labels the built-in
// layouts are built from, the fixed labels of the table blocks, and the
// sentences the receipt and printing paths show.

const pair = (en, ar) => Object.freeze({ en, ar });

/** key -> { en, ar } */
export const templateLabels = Object.freeze({
  taxInvoice: pair('TAX INVOICE', 'فاتورة ضريبية'),
  taxInvoiceWord: pair('Invoice', 'فاتورة'),
  vat: pair('VAT', 'الرقم الضريبي'),
  cr: pair('CR', 'السجل التجاري'),
  billTo: pair('Bill to', 'فاتورة إلى'),
  billToCaps: pair('BILL TO', 'فاتورة إلى'),
  invoiceNo: pair('Invoice #', 'رقم الفاتورة'),
  issueDate: pair('Issue date', 'تاريخ الإصدار'),
  dueDate: pair('Due date', 'تاريخ الاستحقاق'),
  status: pair('Status', 'الحالة'),
  project: pair('Project', 'المشروع'),
  analyticAccount: pair('Analytic account', 'الحساب التحليلي'),
  poNo: pair('PO #', 'رقم أمر الشراء'),
  currency: pair('Currency', 'العملة'),
  payment: pair('PAYMENT', 'الدفع'),
  authorisedSignature: pair('Authorised signature', 'التوقيع المعتمد'),
  receivedBy: pair('Received by', 'المستلم'),
  forLabel: pair('For', 'إلى'),
  from: pair('From', 'من'),
  receipt: pair('Receipt', 'إيصال'),
  receiptNo: pair('Receipt #', 'رقم الإيصال'),
  date: pair('Date', 'التاريخ'),
  client: pair('Client', 'العميل'),
  issued: pair('Issued', 'تاريخ الإصدار'),
  due: pair('Due', 'الاستحقاق'),
  time: pair('Time', 'الوقت'),
  taxInvoiceNo: pair('Tax Invoice #', 'رقم الفاتورة الضريبية'),
  thankYou: pair('Thank you!', 'شكراً لك!'),
  thankYouVisit: pair('Thank you for your visit', 'شكراً لزيارتكم'),
  thankYouBusiness: pair('Thank you for your business', 'شكراً لتعاملكم معنا'),
  thanks: pair('Thanks!', 'شكراً!'),
  quotation: pair('QUOTATION', 'عرض سعر'),
  estimateNo: pair('Estimate #', 'رقم عرض السعر'),
  preparedFor: pair('Prepared for', 'مُعدّ لـ'),
  validUntil: pair('Valid until', 'صالح حتى'),
  creditNoteTitle: pair('CREDIT NOTE', 'إشعار دائن'),
  creditNoteNo: pair('Credit note #', 'رقم الإشعار الدائن'),
  creditTo: pair('Credit to', 'لصالح'),
  againstInvoice: pair('Against invoice', 'مقابل الفاتورة'),
  purchaseOrderTitle: pair('PURCHASE ORDER', 'أمر شراء'),
  supplier: pair('Supplier', 'المورّد'),
  expectedDate: pair('Expected date', 'التاريخ المتوقع'),
  deliveryNoteTitle: pair('DELIVERY NOTE', 'إشعار تسليم'),
  deliveryNo: pair('Delivery #', 'رقم التسليم'),
  shipTo: pair('Ship to', 'الشحن إلى'),
  deliveryDate: pair('Delivery date', 'تاريخ التسليم'),
  stockVoucherTitle: pair('STOCK VOUCHER', 'إذن مخزني'),
  voucherNo: pair('Voucher #', 'رقم الإذن'),
  warehouse: pair('Warehouse', 'المستودع'),
  voucherDate: pair('Voucher date', 'تاريخ الإذن'),
  cashier: pair('Cashier', 'الكاشير'),
});

/** The fixed labels of the table blocks. */
export const tableLabels = Object.freeze({
  columns: Object.freeze({
    name: pair('Item', 'الصنف'),
    description: pair('Description', 'الوصف'),
    quantity: pair('Qty', 'الكمية'),
    unitPrice: pair('Unit price', 'سعر الوحدة'),
    discount: pair('Discount', 'الخصم'),
    tax: pair('Tax', 'الضريبة'),
    total: pair('Total', 'الإجمالي'),
  }),
  totals: Object.freeze({
    subtotal: pair('Subtotal', 'المجموع الفرعي'),
    discount: pair('Discount', 'الخصم'),
    tax: pair('Tax', 'الضريبة'),
    total: pair('Total', 'الإجمالي'),
    paid: pair('Paid', 'المدفوع'),
    balance: pair('Balance due', 'المتبقي'),
    shipping: pair('Delivery', 'التوصيل'),
    codFee: pair('COD fee', 'رسوم الدفع عند الاستلام'),
    adjustment: pair('Adjustment', 'تسوية'),
    cashTendered: pair('Cash received', 'النقد المستلم'),
    change: pair('Change', 'الباقي'),
  }),
  notes: pair('Notes', 'ملاحظات'),
  terms: pair('Terms', 'الشروط'),
  installments: Object.freeze({
    title: pair('Payment schedule', 'جدول السداد'),
    sequence: pair('#', '#'),
    dueDate: pair('Due date', 'تاريخ الاستحقاق'),
    amount: pair('Amount', 'المبلغ'),
    paid: pair('Paid', 'المدفوع'),
    status: pair('Status', 'الحالة'),
  }),
  installmentStatus: Object.freeze({
    PAID: pair('Paid', 'مسدد'),
    PARTIAL: pair('Partial', 'مسدد جزئيًا'),
    DUE: pair('Due', 'مستحق'),
    OVERDUE: pair('Overdue', 'متأخر'),
  }),
  yes: pair('Yes', 'نعم'),
  no: pair('No', 'لا'),
  signatureAlt: pair('Signature', 'التوقيع'),
  qrAlt: pair('QR code', 'رمز الاستجابة السريعة'),
});

/** Sentences of the receipt and printing paths. */
export const documentTexts = Object.freeze({
  templateNoThermal: pair(
    'The selected invoice template has no thermal layout. Ask your administrator to repair it in the app.',
    'قالب الفاتورة المحدد لا يتضمن تخطيطًا للطابعة الحرارية. اطلب من المسؤول إصلاحه في التطبيق.',
  ),
  receiptUnavailable: pair('Receipt is unavailable.', 'الإيصال غير متاح.'),
  documentRequired: pair('A document is required before printing.', 'يلزم وجود مستند قبل الطباعة.'),
  reprintReasonRequired: pair(
    'Enter a reason before reprinting. Check the printer for an earlier copy.',
    'أدخل سببًا قبل إعادة الطباعة. تحقّق من الطابعة بحثًا عن نسخة سابقة.',
  ),
  installedPrinterNotFound: pair('Installed printer not found.', 'لم يُعثر على الطابعة المثبتة.'),
  mobilePrinterUnsupported: pair(
    'USB and Bluetooth printers cannot be used on this device.',
    'لا يمكن استخدام طابعات USB والبلوتوث على هذا الجهاز.',
  ),
  drawerNotAssigned: pair(
    'This printer is not assigned to the cash drawer.',
    'هذه الطابعة غير مخصّصة لدرج النقد.',
  ),
});

/** A label pair in the theme's language, or both joined for bilingual themes. */
export function pickLabel(label, theme = {}) {
  if (!label) {
    return '';
  }
  if (theme?.bilingual) {
    return `${label.en} ${label.ar}`;
  }
  return theme?.language === 'ar' ? label.ar : label.en;
}

/** The text of a document sentence in a language. */
export function documentText(key, language = 'en') {
  const entry = documentTexts[key];
  return entry ? (language === 'ar' ? entry.ar : entry.en) : String(key);
}

/** An error whose message is a document sentence; `textKey` names it. */
export function documentError(key, language = 'en') {
  const error = new Error(documentText(key, language));
  error.textKey = key;
  return error;
}
