/*
 * Returns page JavaScript kept in string literals, so the views stay valid for the whole run of
 * the program. The blank page fix is a complete statement; the others are function expressions
 * that do nothing until a caller wraps them and adds arguments. The bridges and the redirect first
 * compare location.origin with the origin they are given and leave every other site's page
 * untouched. The blank page fix and the redirect both wrap window.open, and the one injected later
 * sees an address first.
 */
#include "src/lib/windows/page_scripts.h"

namespace app::scripts {

// The == null test also matches undefined, so a call without an address is covered too; other
// addresses and the remaining arguments pass through unchanged. The original function is taken
// before the replacement, since calling window.open inside it would recurse without end.
std::string_view blank_page_fix() {
  return R"JS((function () {
  // The engine refuses an empty address before the new-window hook sees it;
  // naming the blank page keeps window.open('') + document.write flows working.
  const open = window.open;
  window.open = function (url, ...rest) {
    return open.call(this, url == null || url === '' ? 'about:blank' : url, ...rest);
  };
})();)JS";
}

// The property is neither configurable nor writable and its object is frozen, so later page code
// can replace neither the object nor its request function. For the same reason, running the script
// twice in one document would throw at defineProperty.
std::string_view print_bridge() {
  return R"JS(// Receipt printing for the business's own pages. Its presence is a hint,
// never a grant: the native command checks page, account, business and printer.
function (origin) {
  if (location.origin !== origin) return;
  const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;
  Object.defineProperty(window, '__TAVRENHOLD_DESKTOP_PRINT__', {
    configurable: false,
    value: Object.freeze({
      version: 1,
      request: (request) => invoke('thermal_request', { request: request }),
    }),
  });
})JS";
}

// setBadge turns anything into a whole number from 0 to 9999: 3.7 gives 3, -2 gives 0, 12000 gives
// 9999 and "abc" gives 0, because NaN falls back to 0. notify sends a missing title as an empty
// text, but leaves body out when it is null or undefined.
std::string_view desktop_bridge() {
  return R"JS(// Notifications and the badge for the business's own pages; the native
// command re-checks the page, bounds the texts and limits the rate.
function (config) {
  if (location.origin !== config.origin) return;
  const invoke = window.__TAVRENHOLD_SHELL__.core.invoke;
  Object.defineProperty(window, '__TAVRENHOLD_DESKTOP__', {
    configurable: false,
    value: Object.freeze({
      version: config.version,
      platform: config.platform,
      notify: (title, body) => {
        const request = { operation: 'NOTIFY', title: String(title ?? '') };
        if (body !== null && body !== undefined) request.body = String(body);
        return invoke('desktop_attention', { request: request });
      },
      setBadge: (count) => invoke('desktop_attention', {
        request: {
          operation: 'BADGE',
          count: Math.max(0, Math.min(9999, Math.floor(Number(count) || 0))),
        },
      }),
    }),
  });
})JS";
}

// loginFor does the matching. For /en/pricing/ the locale is /en and the page /pricing; a bare /en
// leaves the page /. The lookahead keeps /english from counting as a language, and a section
// matches only whole path segments, so /blog would cover /blog/x but not /blogger.
std::string_view marketing_redirect() {
  // The listeners use the capture phase to act before handlers on the page's own elements. The
  // last line checks the address the page was loaded with; history calls, clicks, popstate and
  // window.open cover later moves.
  return R"JS(// The business's public marketing pages are no place for staff: they are
// replaced by its sign-in page before they render, however they are reached.
function (rules, origin) {
  if (location.origin !== origin) return;
  const loginFor = (value) => {
    let url;
    try { url = new URL(value, location.href); } catch (e) { return null; }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.origin !== location.origin) {
      return null;
    }
    const match = url.pathname.match(/^\/(en|ar)(?=\/|$)/);
    const locale = match ? match[0] : '';
    const page = url.pathname.slice(locale.length).replace(/\/+$/, '') || '/';
    const marketing = rules.pages.includes(page) ||
        rules.sections.some((section) => page === section || page.startsWith(section + '/'));
    if (!marketing) return null;
    return location.origin + locale + '/auth/login?redirect=' + encodeURIComponent(locale + '/dashboard');
  };
  const redirect = (value) => {
    const login = loginFor(value);
    if (!login) return false;
    if (document.documentElement) document.documentElement.hidden = true;
    window.stop();
    location.replace(login);
    return true;
  };
  for (const name of ['pushState', 'replaceState']) {
    const previous = history[name];
    history[name] = function (state, title, url) {
      if (url !== null && url !== undefined && redirect(url)) return;
      return previous.apply(this, arguments);
    };
  }
  const open = window.open;
  window.open = function (url, ...rest) {
    const login = url ? loginFor(url) : null;
    return open.call(this, login || url, ...rest);
  };
  document.addEventListener('click', (event) => {
    const anchor = event.composedPath().find((node) => node.tagName === 'A');
    if (!anchor || !anchor.href || !loginFor(anchor.href)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    redirect(anchor.href);
  }, true);
  window.addEventListener('popstate', (event) => {
    if (redirect(location.href)) event.stopImmediatePropagation();
  }, true);
  redirect(location.href);
})JS";
}

// The fixed id lets a new notice remove the one before it, so they do not pile up. Each timer
// removes its own element, so the timer of a replaced notice cannot take away its successor early.
// Pointer events are off to let clicks reach the page below.
std::string_view toast() {
  return R"JS(// A status notice; the text is only ever set as text.
function (text, duration) {
  const id = 'tavrenhold-desktop-toast';
  const old = document.getElementById(id);
  if (old) old.remove();
  const toast = document.createElement('div');
  toast.id = id;
  toast.setAttribute('role', 'status');
  toast.textContent = text;
  toast.dir = 'auto';
  Object.assign(toast.style, {
    position: 'fixed',
    left: '50%',
    bottom: '24px',
    transform: 'translateX(-50%)',
    zIndex: '2147483647',
    maxWidth: 'min(560px, calc(100vw - 32px))',
    padding: '10px 16px',
    borderRadius: '10px',
    background: 'rgba(23, 41, 66, .94)',
    color: '#fff',
    font: '500 13px/1.6 Alexandria, system-ui, sans-serif',
    boxShadow: '0 8px 24px rgba(0,0,0,.18)',
    pointerEvents: 'none',
  });
  document.documentElement.appendChild(toast);
  setTimeout(() => toast.remove(), duration);
})JS";
}

}  // namespace app::scripts
