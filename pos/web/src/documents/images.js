// An image of the business that cannot load (offline, or an address the
// page's policy refuses) leaves its place blank, as the printed receipt does,
// instead of showing the engine's broken-image mark.
export function blankWhenBroken(event) {
  event.target.style.visibility = 'hidden';
}
