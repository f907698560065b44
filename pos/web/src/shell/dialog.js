// The behaviour every modal dialog shares: its role and name, a stack of open
// dialogs, Escape unless locked, Tab cycling, and the focus kept inside the
// topmost one and given back when it closes.

const FOCUSABLE = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex^="-"]):not([disabled])',
].join(',');

const openDialogs = [];
const states = new WeakMap();

export const dialogStack = () => [...openDialogs];
const topmost = () => openDialogs[openDialogs.length - 1] ?? null;
const laidOut = (element) => element.getClientRects().length > 0;

export function focusableIn(dialog) {
  return [...dialog.querySelectorAll(FOCUSABLE)].filter(laidOut);
}

function focusInto(dialog) {
  const [first] = focusableIn(dialog);
  (first ?? dialog).focus({ preventScroll: true });
}

function onKeydown(event) {
  const dialog = event.currentTarget;
  const state = states.get(dialog);
  if (!state) return;
  if (event.key === 'Escape') {
    event.stopPropagation();
    if (!state.options.locked) state.options.close?.();
    return;
  }
  if (event.key !== 'Tab') return;
  const items = focusableIn(dialog);
  event.preventDefault();
  if (items.length === 0) {
    dialog.focus({ preventScroll: true });
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = dialog.ownerDocument.activeElement;
  if (!dialog.contains(active)) {
    (event.shiftKey ? last : first).focus();
    return;
  }
  const index = items.indexOf(active);
  if (event.shiftKey) {
    (index <= 0 ? last : items[index - 1]).focus();
  } else {
    (index === -1 || index === items.length - 1 ? first : items[index + 1]).focus();
  }
}

function focusWandered(dialog) {
  const doc = dialog.ownerDocument;
  const active = doc.activeElement;
  return !active || active === doc.body || !dialog.contains(active);
}

function onDocumentFocusIn(event) {
  const dialog = topmost();
  if (!dialog || dialog.contains(event.target)) return;
  focusInto(dialog);
}

function onFocusOut(event) {
  const dialog = event.currentTarget;
  if (event.relatedTarget && dialog.contains(event.relatedTarget)) return;
  setTimeout(() => {
    if (topmost() === dialog && dialog.isConnected && focusWandered(dialog)) focusInto(dialog);
  }, 0);
}

function applyOptions(dialog, options) {
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  if (options.label) dialog.setAttribute('aria-label', options.label);
  else dialog.removeAttribute('aria-label');
  dialog.setAttribute('tabindex', '-1');
}

export const dialogDirective = {
  mounted(dialog, binding) {
    const options = binding.value ?? {};
    if (options.inline) return;
    const doc = dialog.ownerDocument;
    const state = { options, returnTo: doc.activeElement };
    states.set(dialog, state);
    applyOptions(dialog, options);
    dialog.addEventListener('keydown', onKeydown);
    dialog.addEventListener('focusout', onFocusOut);
    if (openDialogs.length === 0) doc.addEventListener('focusin', onDocumentFocusIn);
    openDialogs.push(dialog);
    queueMicrotask(() => {
      if (dialog.isConnected) dialog.focus({ preventScroll: true });
    });
  },
  updated(dialog, binding) {
    const state = states.get(dialog);
    if (!state) return;
    state.options = binding.value ?? {};
    applyOptions(dialog, state.options);
  },
  unmounted(dialog) {
    const state = states.get(dialog);
    if (!state) return;
    states.delete(dialog);
    dialog.removeEventListener('keydown', onKeydown);
    dialog.removeEventListener('focusout', onFocusOut);
    const index = openDialogs.indexOf(dialog);
    if (index !== -1) openDialogs.splice(index, 1);
    if (openDialogs.length === 0) dialog.ownerDocument.removeEventListener('focusin', onDocumentFocusIn);
    const back = state.returnTo;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  },
};
