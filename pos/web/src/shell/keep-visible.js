// Keeps the focused field clear of an on-screen keyboard: a field that comes
// within 16 px of the visible area's top or bottom is scrolled to the middle.

const MARGIN = 16;
const EDITABLE = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function isField(element) {
  return Boolean(element) && (EDITABLE.has(element.tagName) || element.isContentEditable);
}

export function nearEdge(rect, view) {
  const top = view.offsetTop;
  const bottom = top + view.height;
  return rect.top < top + MARGIN || rect.bottom > bottom - MARGIN;
}

export function keepFocusedFieldVisible(win = globalThis.window) {
  if (!win?.document) return () => {};
  let frame = 0;
  const check = () => {
    frame = 0;
    const field = win.document.activeElement;
    if (!isField(field)) return;
    const viewport = win.visualViewport;
    const view = {
      offsetTop: viewport?.offsetTop ?? 0,
      height: Math.min(win.innerHeight, viewport?.height ?? win.innerHeight),
    };
    if (nearEdge(field.getBoundingClientRect(), view)) field.scrollIntoView({ block: 'center', behavior: 'instant' });
  };
  const request = () => {
    if (frame) win.cancelAnimationFrame(frame);
    frame = win.requestAnimationFrame(check);
  };
  win.document.addEventListener('focusin', request);
  win.addEventListener('resize', request);
  win.visualViewport?.addEventListener('resize', request);
  return () => {
    win.document.removeEventListener('focusin', request);
    win.removeEventListener('resize', request);
    win.visualViewport?.removeEventListener('resize', request);
    if (frame) win.cancelAnimationFrame(frame);
  };
}
