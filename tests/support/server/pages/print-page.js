// A business dashboard page that prints receipts through the desktop's print
// bridge, the way the business's own pages do: it offers printing only when
// the bridge is there, and shows each answer on the page.
//
// window.businessPrint(request) sends one request and resolves to
// {ok: true, value} or {ok: false, error}; the test drives it, a person
// would press the button.
(function () {
  'use strict';
  const bridge = window.__TAVRENHOLD_DESKTOP_PRINT__;
  const status = document.getElementById('bridge');
  const result = document.getElementById('result');
  const button = document.getElementById('print');
  window.printResults = [];

  function show(outcome) {
    window.printResults.push(outcome);
    result.textContent = outcome.ok ? JSON.stringify(outcome.value) : String(outcome.error);
    result.setAttribute('data-ok', String(outcome.ok));
    return outcome;
  }

  window.businessPrint = function (request) {
    if (!bridge || typeof bridge.request !== 'function') {
      return Promise.resolve(show({ ok: false, error: 'no-bridge' }));
    }
    return bridge.request(request).then(
      (value) => show({ ok: true, value }),
      (error) => show({ ok: false, error }),
    );
  };

  if (bridge && bridge.version === 1) {
    status.textContent = 'desktop printing available';
    button.hidden = false;
    button.addEventListener('click', () => {
      const request = JSON.parse(button.getAttribute('data-request') || 'null');
      if (!request) return;
      // Each press is a job of its own, as a business page prints each receipt once.
      request.jobId ??= crypto.randomUUID();
      request.documentId ??= crypto.randomUUID();
      window.businessPrint(request);
    });
  } else {
    status.textContent = 'desktop printing unavailable';
  }
})();
