'use strict';
// Pages of the business dashboard that print the way a business page does:
// through the desktop's print bridge when the page finds it.
//
// Routes:
//   {path: '/dashboard', prefix: true, handler: 'dashboard'}   the print page
//   {path: '/dashboard/frame', handler: 'dashboard', options: {page: 'frame', inner: URL}}
//   {path: '/dashboard/inner', handler: 'dashboard', options: {page: 'inner'}}
//   {path: '/dashboard-assets/', prefix: true, handler: 'dashboard'}  their scripts
// Options: page "print" (default), "frame" (the print page around an iframe
// showing `inner`, by default /dashboard/inner of this origin) or "inner"
// (the page inside it, which reports what bridges it can reach); cookies:
// Set-Cookie values sent with the page (a signed-in session, for instance);
// cacheable: true sends the page with "no-cache" instead of "no-store", so the
// engine may keep it in its back/forward cache; delayMs waits before the head;
// request: what the page's Print receipt button sends through the bridge (a
// request without jobId and documentId gets fresh ones on each press).

const fs = require('node:fs');
const path = require('node:path');

const PAGES = path.join(__dirname, '..', 'pages');
const ASSETS = { '/dashboard-assets/print-page.js': 'print-page.js', '/dashboard-assets/inner-frame.js': 'inner-frame.js' };

function page(title, body) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>${title}</title>
<script src="/dashboard-assets/print-page.js" defer></script>
</head>
<body>
<h1>${title}</h1>
${body}
</body>
</html>
`;
}

function escapeAttribute(text) {
  return String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// The print button sends `request` (the route's option), when there is one.
function printBody(request) {
  const data = request === undefined ? '' : ` data-request="${escapeAttribute(JSON.stringify(request))}"`;
  return `<p id="bridge">checking</p>
<button type="button" id="print"${data} hidden>Print receipt</button>
<p id="result" role="status"></p>`;
}

module.exports = ({ request, options }) => {
  const target = request.target.split('?')[0];
  if (target.startsWith('/dashboard-assets/')) {
    const file = ASSETS[target];
    if (!file) return { status: 404, body: 'no such asset\n' };
    return {
      headers: { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' },
      body: fs.readFileSync(path.join(PAGES, file), 'utf8'),
    };
  }
  const opts = options || {};
  const html = {
    headers: { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': opts.cacheable ? 'no-cache' : 'no-store' },
    cookies: opts.cookies || [],
    ...(opts.delayMs ? { delayMs: opts.delayMs } : {}),
  };
  if (opts.page === 'inner') {
    return {
      ...html,
      body: `<!doctype html><html><head><meta charset="utf-8"><title>Inner</title>
<script src="/dashboard-assets/inner-frame.js" defer></script></head><body><p id="inner">inner</p></body></html>\n`,
    };
  }
  if (opts.page === 'frame') {
    const inner = opts.inner || '/dashboard/inner';
    return { ...html, body: page('Orders', `${printBody(opts.request)}\n<iframe id="frame" src="${escapeAttribute(inner)}"></iframe>`) };
  }
  return { ...html, body: page('Dashboard', printBody(opts.request)) };
};
