// The document context of the template engine, built from a sale receipt
// answer or any document input, and the choice of the receipt template.

import { builtinTemplate, builtinTemplateSpecs } from './builtins.js';
import { documentError } from './labels.js';
import { themeOf } from './theme.js';
import { coreContext } from '../core/context.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const orNull = (value) => (value === undefined || value === null ? null : value);
const present = (value) => value !== undefined && value !== null && value !== '';

/** A server amount as a number: missing gives 0, text is read, anything not finite gives 0. */
export function toAmount(value) {
  if (value === undefined || value === null || value === '') {
    return 0;
  }
  const number = typeof value === 'number' ? value : Number(String(value).trim());
  return Number.isFinite(number) ? number : 0;
}

/** Cents, halves upwards; the binary error of x × 100 does not decide the half. */
export function roundCents(value) {
  return Math.floor(Number((value * 100).toPrecision(15)) + 0.5) / 100;
}

/** Cash tendered and change over the payments that carry a tendered amount. */
export function tenderSummary(payments) {
  const tendered = (Array.isArray(payments) ? payments : []).filter((payment) => present(payment?.tenderedAmount));
  if (tendered.length === 0) {
    return { cashTendered: null, change: null };
  }
  const sum = (name) => tendered.reduce((total, payment) => total + toAmount(payment[name]), 0);
  return { cashTendered: roundCents(sum('tenderedAmount')), change: roundCents(sum('changeAmount')) };
}

/** The template a sale receipt prints with: the server's, else the English classic. */
export function receiptTemplate(answer, language = coreContext.language) {
  const template = isObject(answer?.template) ? answer.template : builtinTemplate(builtinTemplateSpecs[0], 'en');
  if (!Array.isArray(template.thermalTree?.blocks)) {
    throw documentError('templateNoThermal', language);
  }
  return { ...template, theme: themeOf(template.theme) };
}

function taxInvoiceKind(kind, client) {
  if (!['invoice', 'sale', 'recurring'].includes(kind)) {
    return null;
  }
  return client?.isBusinessClient && present(client?.vatNumber) ? 'standard' : 'simplified';
}

const trimmed = (value) => (present(value) ? String(value).trim() : '');

function normalizeClient(client) {
  if (!isObject(client)) {
    return null;
  }
  const fullName = [trimmed(client.firstName), trimmed(client.lastName)].join(' ').trim()
    || trimmed(client.businessName);
  const address = {
    street: orNull(client.businessStreet),
    district: orNull(client.businessDistrict),
    city: orNull(client.businessCity),
    postalCode: orNull(client.businessPostalCode),
    buildingNumber: orNull(client.businessBuildingNumber),
    country: orNull(client.businessCountry),
  };
  const formatted = [address.buildingNumber, address.street, address.district, address.city, address.postalCode, address.country]
    .map(trimmed).filter((part) => part !== '').join('، ');
  return {
    firstName: orNull(client.firstName),
    lastName: orNull(client.lastName),
    fullName,
    email: orNull(client.email),
    phone: orNull(client.phone),
    businessName: orNull(client.businessName),
    vatNumber: orNull(client.vatNumber),
    address: { ...address, formatted: formatted === '' ? null : formatted },
  };
}

const TENANT_FIELDS = ['name', 'legalNameAr', 'legalNameEn', 'crNumber', 'logo', 'email', 'phone', 'website', 'vatNumber', 'address'];

function normalizeTenant(tenant) {
  const given = isObject(tenant) ? tenant : {};
  return Object.fromEntries(TENANT_FIELDS.map((name) => [name, orNull(given[name])]));
}

function normalizeTotals(totals, payments) {
  const given = isObject(totals) ? totals : {};
  const nullWhenMissing = (name) => (given[name] === undefined || given[name] === null ? null : toAmount(given[name]));
  const nullWhenAbsent = (name) => (Object.hasOwn(given, name) && given[name] !== undefined ? toAmount(given[name]) : null);
  return {
    subtotal: toAmount(given.subtotal),
    shipping: nullWhenMissing('shipping'),
    codFee: nullWhenMissing('codFee'),
    adjustment: nullWhenMissing('adjustment'),
    discount: nullWhenAbsent('discount'),
    tax: nullWhenAbsent('tax'),
    total: toAmount(given.total),
    paid: nullWhenAbsent('paid'),
    balanceDue: nullWhenAbsent('balanceDue'),
    ...tenderSummary(payments),
  };
}

const list = (value) => (Array.isArray(value) ? value.filter(isObject) : []);

/** The document context the template engine reads. */
export function normalizeDocument(input) {
  const source = isObject(input) ? input : {};
  const doc = isObject(source.doc) ? { ...source.doc } : {};
  if (!present(doc.taxInvoiceType)) {
    doc.taxInvoiceType = taxInvoiceKind(source.kind, source.client);
  }
  const payments = list(source.payments).map((payment) => ({
    id: payment.id,
    method: payment.method,
    amount: payment.amount,
    paidAt: orNull(payment.paidAt),
    reference: orNull(payment.reference),
    tenderedAmount: orNull(payment.tenderedAmount),
    changeAmount: orNull(payment.changeAmount),
  }));
  const items = list(source.items).map((item) => ({
    id: item.id,
    name: item.name,
    description: orNull(item.description),
    quantity: item.quantity,
    unitPrice: item.unitPrice,
    discountAmount: orNull(item.discountAmount),
    taxAmount: orNull(item.taxAmount),
    lineTotal: item.lineTotal,
  }));
  return {
    kind: source.kind,
    doc,
    tenant: normalizeTenant(source.tenant),
    client: normalizeClient(source.client),
    totals: normalizeTotals(source.totals, source.payments),
    items,
    payments,
    installments: list(source.installments).map((entry) => ({
      id: entry.id,
      sequence: entry.sequence,
      dueDate: entry.dueDate,
      amount: entry.amount,
      status: entry.status,
      paidAmount: entry.paidAmount ?? 0,
    })),
    itemCount: items.length,
    zatcaQr: present(source.zatcaQr) ? source.zatcaQr : null,
  };
}

/** A line's total by the plain receipt's chain, so every server shape prints its amount. */
export function lineTotalOf(item) {
  for (const name of ['totalPrice', 'totalAmount', 'total']) {
    if (present(item?.[name])) {
      return toAmount(item[name]);
    }
  }
  return toAmount(item?.unitPrice) * toAmount(item?.quantity);
}

function cashierName(createdBy) {
  const user = createdBy?.user;
  if (!isObject(user)) {
    return null;
  }
  const name = [trimmed(user.firstName), trimmed(user.lastName)].join(' ').trim();
  return name === '' ? null : name;
}

function itemName(item) {
  const codes = list(item.issuedGiftCards).map((card) => card.code).filter(present);
  return codes.length > 0 ? `${item.name} — ${codes.join(', ')}` : item.name;
}

/** The document context of a sale receipt answer, or null without a sale or business. */
export function saleReceiptDocument(answer) {
  const sale = answer?.sale;
  const tenant = answer?.tenant;
  if (!isObject(sale) || !isObject(tenant)) {
    return null;
  }
  const invoice = isObject(answer.invoiceContext) ? answer.invoiceContext : {};
  return normalizeDocument({
    kind: 'sale',
    tenant,
    client: sale.client,
    doc: {
      number: sale.saleNumber,
      status: sale.status,
      issueDate: sale.completedAt ?? sale.createdAt,
      currency: tenant.currency,
      notes: sale.notes,
      terms: sale.terms,
      customFields: Array.isArray(sale.customFieldsDisplay) ? sale.customFieldsDisplay : [],
      cashierName: cashierName(sale.createdBy),
    },
    items: list(sale.items).map((item) => ({
      id: item.id,
      name: itemName(item),
      quantity: item.quantity,
      unitPrice: item.unitPrice,
      discountAmount: item.discount,
      taxAmount: item.taxAmount,
      lineTotal: lineTotalOf(item),
    })),
    payments: sale.payments,
    totals: {
      subtotal: sale.subtotalAmount,
      discount: sale.discountAmount,
      shipping: toAmount(sale.shippingAmount) + toAmount(sale.codFeeAmount),
      tax: sale.taxAmount,
      total: sale.totalAmount,
      paid: sale.totalAmount,
      balanceDue: 0,
    },
    zatcaQr: invoice.handoverBlocked === true || !present(invoice.qrCodeData) ? null : invoice.qrCodeData,
  });
}
