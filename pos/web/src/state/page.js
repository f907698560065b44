// The page's events and the display helpers the screens share.
import { watch } from 'vue';
import { onServerWarning } from '../core/client.js';
import { intlFormat } from '../core/intl.js';
import { posState, computerPendingCount, writeStored, LANGUAGE_KEY } from './pos-state.js';
import { reportPendingCount } from './bookkeeping.js';
import { autoSync } from './outbox.js';
import { stateText } from './messages.js';
import { goOffline } from './reachability.js';
import { viewOpened } from './banners.js';

/**
 * Sets the document's language and direction; `remember` keeps it as the
 * POS's own choice, which a later start prefers to the desktop's language.
 */
export function applyLanguage(language, doc = globalThis.document, { remember = true } = {}) {
  if (remember) writeStored(LANGUAGE_KEY, language);
  if (!doc?.documentElement) return;
  doc.documentElement.lang = language;
  doc.documentElement.dir = language === 'ar' ? 'rtl' : 'ltr';
}

/**
 * The engine sees a network again: that says nothing of the business, so the
 * reconnect (when offline) decides, and `online` waits for `/me` to answer.
 */
export function handleOnline() {
  return autoSync();
}

/** Offline, a total confirmed online no longer holds: payment needs the local one. */
export function handleOffline() {
  goOffline();
}

/** Wires the page once at start; answers a function that unwires it. */
export function installPageEvents(target = globalThis) {
  const stops = [
    // The language the page starts in is not a choice: only a switch is remembered.
    watch(() => posState.language, (language, before) => applyLanguage(language, undefined, { remember: before !== undefined }), { immediate: true }),
    onServerWarning(() => { posState.notice = 'vaultSaveWarning'; }),
    // One banner at a time: the newest of the error and the notice replaces the other.
    watch(() => posState.error, (error) => { if (error) posState.notice = ''; }, { flush: 'sync' }),
    watch(() => posState.notice, (notice) => { if (notice) posState.error = ''; }, { flush: 'sync' }),
    watch(() => computerPendingCount(), () => reportPendingCount(), { immediate: true }),
    watch(() => posState.view, (view) => viewOpened(view), { flush: 'sync' }),
  ];
  if (typeof target.addEventListener === 'function') {
    target.addEventListener('online', handleOnline);
    target.addEventListener('offline', handleOffline);
    stops.push(() => {
      target.removeEventListener('online', handleOnline);
      target.removeEventListener('offline', handleOffline);
    });
  }
  return () => stops.forEach((stop) => stop());
}

export function formatDateTime(value, language = posState.language, timeZone = posState.tenant?.timezone) {
  if (value === null || value === undefined || value === '') return null;
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  const options = {
    year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', numberingSystem: 'latn', calendar: 'gregory',
  };
  const locale = language === 'ar' ? 'ar-SA' : 'en-GB';
  // A list formats each of its entries: the formatter of the business's zone is made once.
  const zoned = timeZone ? intlFormat(Intl.DateTimeFormat, locale, { ...options, timeZone }) : null;
  return (zoned ?? new Intl.DateTimeFormat(locale, options)).format(date);
}

export function localName(item, language = posState.language) {
  if (!item) return '';
  if (language === 'ar' && item.nameAr) return item.nameAr;
  return item.name || item.nameAr || '';
}

export function humanize(code) {
  const words = String(code ?? '').replace(/[_-]+/g, ' ').trim().toLowerCase();
  return words ? words[0].toUpperCase() + words.slice(1) : '';
}

/** A notice as text: a key, or {key, params, dates} with date parameters formatted. */
export function noticeText(notice) {
  if (!notice) return '';
  if (typeof notice === 'string') return stateText(notice);
  const params = { ...(notice.params ?? {}) };
  for (const name of notice.dates ?? []) params[name] = formatDateTime(params[name]) ?? params[name];
  return stateText(notice.key, params);
}
