// What offline selling keeps: the offline context the native side holds with
// the session (what an offline unlock restores of the chosen register) and
// the fields of a product the prepared catalogue stores.
import { storeOfflineContext } from '../core/client.js';
import { posState } from './pos-state.js';

const same = (a, b) => a !== undefined && a !== null && String(a) === String(b);

const TENANT_FIELDS = ['id', 'name', 'logo', 'currency', 'timezone', 'retailPricesTaxInc', 'defaultSalesTaxRate', 'defaultRestaurantTaxRate'];
const ITEM_FIELDS = ['id', 'name', 'nameAr', 'barcode', 'categoryId', 'price', 'sellingPrice', 'taxRate', 'taxCategory'];
// A variant's barcode stays, so a scanned variant is found offline too.
const VARIANT_FIELDS = ['id', 'name', 'nameAr', 'price', 'barcode'];

function pick(source, fields) {
  const picked = {};
  for (const name of fields) if (source?.[name] !== undefined) picked[name] = source[name];
  return picked;
}

/** What offline selling reads of a product; the rest of the server's record stays behind. */
export function offlineItem(item) {
  const kept = pick(item, ITEM_FIELDS);
  if (Array.isArray(item?.variants)) kept.variants = item.variants.map((variant) => pick(variant, VARIANT_FIELDS));
  return kept;
}

/** The offline context of the chosen register only, so it stays small. */
export function offlineContext() {
  const branch = posState.locations.find((entry) => same(entry.id, posState.locationId));
  const register = posState.devices.find((entry) => same(entry.id, posState.deviceId));
  return {
    tenant: posState.tenant ? pick(posState.tenant, TENANT_FIELDS) : null,
    locations: branch ? [branch] : [],
    devices: register ? [register] : [],
    locationId: posState.locationId,
    deviceId: posState.deviceId,
    configuration: posState.configuration,
    session: posState.session ? { id: posState.session.id ?? null, status: posState.session.status ?? null } : null,
    offlinePreparedAt: posState.offlinePreparedAt,
  };
}

export async function cacheOfflineRegister() {
  if (!posState.principal || !posState.deviceId || !posState.online) return;
  await storeOfflineContext(offlineContext());
}

/** As cacheOfflineRegister, but a failure only tells the cashier that offline selling is off. */
export async function cacheOfflineRegisterNoticing() {
  try {
    await cacheOfflineRegister();
  } catch {
    posState.notice = 'noticeOfflineUnavailable';
  }
}
