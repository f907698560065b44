// The check's edits and the selling steps' labels, apart from the screens.

/** Discount types as the cart records them, with the text each is shown by. */
export const DISCOUNT_TYPES = Object.freeze([['FIXED', 'fixed'], ['PERCENT', 'percent']]);

export const ORDER_TYPES = Object.freeze([['TAKEAWAY', 'takeaway', null], ['DINE_IN', 'dineIn', 'tables'], ['PICKUP', 'pickup', null]]);

export const NOTES_LIMIT = 1000;

export const clientName = (client) => `${client?.firstName ?? ''} ${client?.lastName ?? ''}`.trim();

const numberOr0 = (value) => {
  const number = Number(value);
  return value === '' || value === null || value === undefined || !Number.isFinite(number) ? 0 : number;
};

/** A new discount type starts at 0; an unknown type is no discount type. */
export function discountOfType(type) {
  return DISCOUNT_TYPES.some(([code]) => code === type) ? { type, value: 0 } : null;
}

export function discountWithValue(current, value) {
  return { type: current?.type ?? 'FIXED', value: numberOr0(value) };
}

/** The code as typed, or none for an empty field. */
export function couponCodes(text) {
  const code = typeof text === 'string' ? text : '';
  return code.trim() === '' ? [] : [code];
}

export const tipOf = (value) => ({ type: 'FIXED', value: numberOr0(value) });

export const limitedNotes = (text) => String(text ?? '').slice(0, NOTES_LIMIT);

export const isDoneResult = (result) => ['COMPLETED', 'OFFLINE_QUEUED'].includes(result?.status);

/** The label of the check bar's charge button. */
export function chargeButtonKey({ hasResult, restaurant, step }) {
  if (hasResult) return 'newSale';
  if (restaurant) return 'charge';
  if (step === 'checkout') return 'proceedPayment';
  if (step === 'payment') return 'pay';
  return 'proceedCheckout';
}

/** The label of the check's own primary button. */
export function panelButtonKey({ busy, restaurant, step }) {
  if (busy) return 'loading';
  if (restaurant) return 'charge';
  return step === 'checkout' ? 'proceedPayment' : 'proceedCheckout';
}

/** Where the inline payment screen's close leads. */
export const stepAfterPaymentClose = (result) => (result ? 'done' : 'checkout');
