// A frame inside a dashboard page. It reports what it can reach of the
// desktop's bridges; frames get none of their own.
(function () {
  'use strict';
  const seen = {
    print: typeof window.__TAVRENHOLD_DESKTOP_PRINT__,
    shell: typeof window.__TAVRENHOLD_SHELL__,
    parentReachable: false,
  };
  try {
    seen.parentReachable = typeof window.parent.__TAVRENHOLD_DESKTOP_PRINT__ !== 'undefined';
  } catch (_) {
    seen.parentReachable = false;  // another origin: the parent is out of reach
  }
  window.frameSeen = seen;
  document.getElementById('inner').textContent = JSON.stringify(seen);
  if (window.parent !== window) window.parent.postMessage({ frameSeen: seen }, '*');
})();
