// Preparing a register for offline selling: the catalogue, the modifier
// links and the time of preparation. The screens' steps it runs come from
// workflow.js, which itself never needs this module.
import { apiRequest } from '../core/client.js';
import { LocalizedError } from '../core/errors.js';
import {
  posState, currentScope, hasCapability, isRestaurantProfile, listOf,
} from './pos-state.js';
import { OFFLINE_MAX_PAGES, OFFLINE_PAGE_SIZE } from './jobs.js';
import { recordText, saveRecord, RecordTooLargeError } from './records.js';
import { stampClock } from './bookkeeping.js';
import { refreshCashSession, loadConfiguration, startNewCart } from './workflow.js';
import { offlineItem, cacheOfflineRegister } from './offline-context.js';

export {
  offlineItem, offlineContext, cacheOfflineRegister, cacheOfflineRegisterNoticing,
} from './offline-context.js';

const same = (a, b) => a !== undefined && a !== null && String(a) === String(b);
const enc = encodeURIComponent;

async function loadOfflineProducts() {
  const items = [];
  let reported = 0;
  for (let page = 1; page <= OFFLINE_MAX_PAGES; page += 1) {
    const query = new URLSearchParams({
      locationId: posState.locationId, retail: '1', status: 'active', page: String(page), limit: String(OFFLINE_PAGE_SIZE),
    });
    const answer = await apiRequest(`/catalogue/products?${query}`);
    const list = listOf(answer);
    reported = answer?.total ?? answer?.pagination?.total ?? list.length;
    items.push(...list.map(offlineItem));
    if (items.length >= reported || list.length < OFFLINE_PAGE_SIZE) break;
  }
  if (items.length < reported) throw new LocalizedError('errCatalogueLimit');
  return items;
}

async function loadModifierLinks() {
  if (!isRestaurantProfile() || !hasCapability('modifiers')) return [];
  return listOf(await apiRequest(`/fnb/product-links?locationId=${enc(posState.locationId)}&pos=1`));
}

export async function prepareOffline() {
  if (!posState.online || !posState.deviceId || !posState.session?.id) throw new LocalizedError('errPrepareOffline');
  if (posState.cart?.lines?.length) throw new LocalizedError('errHoldBeforePrepare');
  const boot = await apiRequest('/pos/bootstrap');
  const locations = Array.isArray(boot?.locations) ? boot.locations : [];
  if (!locations.some((entry) => same(entry.id, posState.locationId))) throw new LocalizedError('errBranchUnavailable');
  const tenant = { ...(boot.tenant ?? {}) };
  if (!tenant.timezone) tenant.timezone = posState.principal?.tenant?.timezone;
  Object.assign(posState, { tenant, locations });
  posState.configuration = await loadConfiguration(posState.deviceId);
  await refreshCashSession();
  if (posState.session?.status !== 'OPEN' || !hasCapability('offlineCarts')) throw new LocalizedError('errOfflineProfileRequired');
  startNewCart();
  const scope = currentScope();
  const items = await loadOfflineProducts();
  const links = await loadModifierLinks();
  const categories = listOf(await apiRequest('/catalogue/categories'));
  const record = { items, categories, total: items.length, savedAt: new Date().toISOString() };
  try {
    recordText(record);
  } catch (error) {
    if (error instanceof RecordTooLargeError) throw new LocalizedError('errCatalogueLimit');
    throw error;
  }
  await saveRecord(scope, 'offline-modifier-links', links);
  posState.modifierLinks = links;
  await saveRecord(scope, 'offline-catalogue:PRODUCT', record);
  const now = Date.now();
  await saveRecord(scope, 'offline-prepared-at', now);
  posState.offlinePreparedAt = now;
  await stampClock(now);
  await cacheOfflineRegister();
  posState.notice = { key: 'noticeOfflinePrepared', params: { count: items.length } };
}
