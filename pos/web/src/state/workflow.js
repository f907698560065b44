// The screens' steps: sign-in, branch and register, the catalogue, the total,
// payment, held carts, the cash session, printers and sign-out.
import {
  apiRequest, signInToBusiness, unlockSavedSession, endSession,
} from '../core/client.js';
import { LocalizedError, MultiKeyError, classifyFailure } from '../core/errors.js';
import { normalizeBusinessAddress } from '../core/address.js';
import {
  newCart, newCartLine, allocateChange, checkoutPayload,
} from '../core/cart.js';
import {
  posState, currentScope, deviceScope, terminalScope, memberId, tenantId, hasScope, isRestaurantProfile,
  operatorName, listOf, newKey, deepCopy, readStored, writeStored, CONNECTION_KEY, resetPosState, jobsIn, archiveOf, scopeOf,
} from './pos-state.js';
import { isFinal, isOfflineSale, migrateJobs } from './jobs.js';
import {
  loadRecord, saveRecord, useBusiness, settleEarlierRecords, waitingElsewhere, notesWritten,
} from './records.js';
import { clientState } from '../core/client-state.js';
import {
  loadJobList, saveJobList, isOverfull, carryClean, unreadableJobs,
} from './job-store.js';
import {
  updateList, saveDeviceRecord, persistJob, withJobLock, registerScope, refreshPendingIndex,
  advanceClock, stampClock, forgetReportedCount, forgetRegisteredScopes, reportPendingCount,
} from './bookkeeping.js';
import {
  offlineSaleBlockers, offlineAuthorisationTime, offlineQuote, newOfflineSale,
} from './offline.js';
import { submitCheckout, syncOutbox, currentSync } from './outbox.js';
import { cacheOfflineRegisterNoticing } from './offline-context.js';
import { shownText, stateError } from './messages.js';
import { salvageNotice } from './store-health.js';
import { offlineWhenUnanswered } from './reachability.js';
import { errorRaised, noticeAboutJob } from './banners.js';
import { registerChanged } from './heartbeat.js';
import { prunePrintJobs } from '../printing/jobs.js';

const enc = encodeURIComponent;
const same = (a, b) => a !== undefined && a !== null && String(a) === String(b);
const nowIso = () => new Date().toISOString();
export const CATALOGUE_PAGE_SIZE = 100;

let busyCount = 0;

/**
 * Runs a screen step: its failure becomes the error banner, never an exception.
 * `work` gets `settle`, which ends the busy state at once where the step's
 * outcome shows before its last turns (the screens render it once, not again
 * for busy a few turns later); the step's end settles it otherwise.
 */
export async function runStep(work) {
  posState.error = '';
  busyCount += 1;
  posState.busy = true;
  let settled = false;
  const settle = () => {
    if (settled) return;
    settled = true;
    busyCount = Math.max(0, busyCount - 1);
    posState.busy = busyCount > 0;
  };
  try {
    return await work(settle);
  } catch (failure) {
    if (failure?.code === 'SESSION_EXPIRED' || failure?.status === 401) posState.signInRequired = true;
    offlineWhenUnanswered(failure);
    posState.error = shownText(failure);
    errorRaised(failure);
    return undefined;
  } finally {
    settle();
  }
}

export function cartContext() {
  return {
    tenantId: tenantId(),
    locationId: posState.locationId || null,
    deviceId: posState.deviceId || null,
    operatorId: memberId(),
    profile: posState.configuration?.profile ?? 'RETAIL',
    currency: posState.tenant?.currency || 'SAR',
    pricesTaxInclusive: posState.tenant?.retailPricesTaxInc ?? true,
  };
}

export function startNewCart() {
  posState.cart = newCart(cartContext());
  posState.quote = null;
  posState.lastResult = null;
  posState.lastReceipt = null;
}

/** The cashier starts the next sale: the banners of the last one end with it. */
export function startNextSale() {
  posState.notice = '';
  posState.error = '';
  startNewCart();
}

const jobsOfCart = (cart) => jobsIn(posState.outbox).filter((job) => (job.payload?.cart?.cartId ?? job.draftCart?.cartId) === cart?.cartId);

export function cartHasPendingJob(cart = posState.cart) {
  return Boolean(cart) && jobsOfCart(cart).some((job) => !isFinal(job));
}

export function canStartNewSale() {
  return !posState.busy && (!cartHasPendingJob() || posState.lastResult?.status === 'OFFLINE_QUEUED');
}

export function markCartChanged() {
  posState.quote = null;
  if (posState.cart) posState.cart.updatedAt = nowIso();
}

const cartLocked = () => !posState.cart || posState.busy || posState.lastResult || cartHasPendingJob();

const IDENTITY_FIELDS = ['kind', 'productId', 'serviceId', 'membershipId', 'packageId', 'giftCardProductId', 'variantId'];

function sameItem(a, b) {
  return IDENTITY_FIELDS.every((name) => (a.identity?.[name] ?? null) === (b.identity?.[name] ?? null))
    && a.unitPrice === b.unitPrice && (a.extensions?.length ?? 0) === (b.extensions?.length ?? 0);
}

const restaurantExtension = () => ({
  type: 'RESTAURANT', modifiers: [], modifierTotalDelta: 0, comboChoices: [], courseNo: 1,
});

export function addToCart(item, variant = null, extensions = null) {
  if (cartLocked()) return;
  const cart = posState.cart;
  const line = newCartLine(item, posState.catalogueKind, variant ?? undefined);
  let given = Array.isArray(extensions) && extensions.length > 0 ? deepCopy(extensions) : null;
  if (isRestaurantProfile() && !given?.some((ext) => ext.type === 'RESTAURANT')) {
    given = [...(given ?? []), restaurantExtension()];
  }
  if (given) {
    const types = new Set(given.map((ext) => ext.type));
    line.extensions = [...(line.extensions ?? []).filter((ext) => !types.has(ext.type)), ...given];
    const gift = given.find((ext) => ext.type === 'GIFT_CARD');
    if (gift) line.unitPrice = gift.amount;
    cart.lines.push(line);
  } else {
    const existing = cart.lines.find((entry) => sameItem(entry, line));
    if (existing) existing.quantity += 1;
    else cart.lines.push(line);
  }
  markCartChanged();
}

export function changeQuantity(lineId, step) {
  if (cartLocked()) return;
  const cart = posState.cart;
  const line = cart.lines.find((entry) => entry.clientLineId === lineId);
  if (!line) return;
  line.quantity += step;
  if (line.quantity <= 0) cart.lines = cart.lines.filter((entry) => entry !== line);
  markCartChanged();
}

function unfinishedCart() {
  const cart = posState.cart;
  const done = ['COMPLETED', 'OFFLINE_QUEUED'].includes(posState.lastResult?.status);
  return Boolean(cart?.lines?.length) && !done;
}

export async function holdCart() {
  const cart = posState.cart;
  if (!cart?.lines?.length) return;
  if (cartHasPendingJob(cart)) throw new LocalizedError('errReconcileBeforeHold');
  const entry = { id: cart.cartId, cart: deepCopy(cart), savedAt: nowIso() };
  // Replaced by cart id: holding the same cart twice keeps one copy.
  await updateList('held', (list) => [...list.filter((held) => held.id !== cart.cartId), entry]);
  startNewCart();
}

async function holdUnfinishedCart() {
  if (unfinishedCart()) await holdCart();
}

export async function recallHeldCart(id) {
  if (!posState.held.some((entry) => entry.id === id)) return;
  await holdUnfinishedCart();
  const entry = posState.held.find((held) => held.id === id);
  const cart = deepCopy(entry.cart);
  cart.idempotencyKey = newKey();
  cart.context = cartContext();
  await updateList('held', (list) => list.filter((held) => held.id !== id));
  posState.cart = cart;
  posState.quote = null;
  posState.lastResult = null;
  posState.view = 'sell';
}

export function maySell(cart = posState.cart) {
  if (cart?.source === 'RESTAURANT') {
    const granted = posState.principal?.scopes ?? [];
    return granted.includes('restaurantOps:orders:create') && granted.includes('restaurantOps:orders:settle');
  }
  return hasScope('sales:create');
}

function offlineChecks(now) {
  if (!maySell()) throw new LocalizedError('errOfflinePermission');
  const blockers = offlineSaleBlockers(posState.cart, posState.configuration, posState.session,
    offlineAuthorisationTime(posState.verifiedAt, posState.offlinePreparedAt), now, posState.lastSeenAt);
  if (blockers.length > 0) throw new MultiKeyError(blockers);
}

export async function confirmTotal() {
  const cart = posState.cart;
  if (!cart?.lines?.length) throw new LocalizedError('errAddItem');
  if (!posState.deviceId) throw new LocalizedError('errChooseRegisterCheckout');
  if (hasScope('cashRegister:manage') && posState.session?.status !== 'OPEN') throw new LocalizedError('errStartShift');
  if (posState.online) {
    let quote;
    try {
      quote = await apiRequest('/pos/quote', { method: 'POST', body: { cart: deepCopy(cart) }, key: newKey() });
    } catch (failure) {
      // A quote creates nothing on the server: unanswered, the register is
      // offline and the sale goes on as an offline one where that is allowed.
      if (!offlineWhenUnanswered(failure)) throw failure;
      return confirmOfflineAfterSilence(cart);
    }
    posState.quote = quote;
    return quote;
  }
  return confirmOfflineTotal(cart);
}

async function confirmOfflineTotal(cart) {
  const now = Date.now();
  offlineChecks(now);
  await advanceClock(now);
  posState.quote = offlineQuote(cart);
  return posState.quote;
}

async function confirmOfflineAfterSilence(cart) {
  try {
    await confirmOfflineTotal(cart);
  } catch (refusal) {
    const reasons = Array.isArray(refusal?.keys) ? refusal.keys : [refusal?.key].filter(Boolean);
    if (reasons.length === 0) throw refusal;
    throw new MultiKeyError(['cmdNothingSent', ...reasons]);
  }
  posState.notice = 'noticeQuoteOffline';
  return posState.quote;
}

const entered = (value) => value !== undefined && value !== null && value !== '';

async function queueOfflineSale(cart, quote, tenders) {
  const now = Date.now();
  offlineChecks(now);
  await advanceClock(now);
  const sale = newOfflineSale(cart, quote, tenders, currentScope(), now, {
    sessionId: posState.session?.id ?? null,
    verifiedAt: posState.verifiedAt || null,
    memberId: memberId(),
  });
  sale.memberName = operatorName();
  await persistJob('outbox', sale);
  posState.lastResult = {
    status: 'OFFLINE_QUEUED', receiptNumber: sale.localReceipt, cartId: cart.cartId, createdAt: sale.createdAt, tenders: sale.tenders,
  };
  posState.notice = { key: 'offlineSavedNotice', params: { receipt: sale.localReceipt } };
  noticeAboutJob(sale);
  return posState.lastResult;
}

export async function takePayment(tenders, { cashReceived, whenShown } = {}) {
  const quote = posState.quote;
  if (!quote) throw new LocalizedError('errConfirmTotal');
  const cart = posState.cart;
  const earlier = jobsOfCart(cart);
  if (earlier.some((job) => !['REJECTED', 'CANCELLED'].includes(job.status))) throw new LocalizedError('errCartSubmitted');
  if (earlier.some((job) => job.id === cart.idempotencyKey)) {
    cart.idempotencyKey = newKey();
    posState.quote = null;
    throw new LocalizedError('errConfirmTotalAgain');
  }
  const currency = cart.context?.currency || quote.currency;
  const given = entered(cashReceived) ? allocateChange(tenders, cashReceived, currency) : deepCopy(tenders);
  if (quote.offline) return queueOfflineSale(cart, quote, given);
  const payload = checkoutPayload(cart, quote, given);
  if (!posState.online) throw new LocalizedError('errReconnectBeforePayment');
  const job = {
    id: cart.idempotencyKey,
    payload,
    scope: currentScope(),
    memberId: memberId(),
    memberName: operatorName(),
    submittedAt: nowIso(),
    status: 'SUBMITTING',
  };
  // On disk before anything is sent; a failed save sends nothing.
  await persistJob('outbox', job);
  await withJobLock(job, () => submitCheckout(job, { whenShown }));
  return job;
}

// ---- scope data -------------------------------------------------------------

function clearScopeLists() {
  posState.scopeLoaded = false;
  posState.held = [];
  posState.outbox = [];
  posState.actions = [];
  posState.jobArchive = archiveOf([], []);
  posState.unreadableJobs = [];
  posState.printers = [];
  posState.printJobs = [];
  posState.defaultPrinterId = '';
  posState.stationPrinters = {};
  posState.devicePending = [];
}

const asList = (value) => (Array.isArray(value) ? value : []);

async function loadDeviceRecords(device) {
  if (!device) return [[], [], {}];
  return Promise.all([
    loadRecord(device, 'printers', []),
    loadRecord(device, 'print-jobs', []),
    loadRecord(device, 'printer-routing', {}),
  ]);
}

/** Saves a loaded job list that migration changed or that holds too many final jobs. */
async function saveMigrated(scope, key, list, archived) {
  try {
    return await saveJobList(scope, key, list, { archived, sessionId: posState.session?.id ?? null });
  } catch (error) {
    console.warn('Could not persist migrated operations', error?.message ?? error);
    return { open: list, archived };
  }
}

/** Loads the current scope's lists; until it succeeded no list of the scope can be written. */
export async function loadScopeData() {
  clearScopeLists();
  const scope = currentScope();
  const device = deviceScope(scope);
  const [held, outbox, actions, clock] = await Promise.all([
    loadRecord(scope, 'held', []), loadJobList(scope, 'outbox'),
    loadJobList(scope, 'actions'), loadRecord(scope, 'clock', 0),
  ]);
  const [printers, printJobs, routing] = await loadDeviceRecords(device);
  const preparedAt = posState.online ? await loadRecord(scope, 'offline-prepared-at', 0) : posState.offlinePreparedAt;
  const links = await loadRecord(scope, 'offline-modifier-links', []);
  if (scope !== currentScope()) return;  // a later choice replaced this one
  const locked = Object.keys(posState.jobLocks);
  const lists = {};
  const archives = {};
  for (const [key, { archived, stored }] of [['outbox', outbox], ['actions', actions]]) {
    const migrated = migrateJobs(stored, locked);
    const settled = migrated.changed || isOverfull(migrated.list) ? await saveMigrated(scope, key, migrated.list, archived)
      : { open: carryClean(stored, migrated.list), archived };
    lists[key] = settled.open;
    archives[key] = settled.archived;
  }
  Object.assign(posState, {
    held: asList(held),
    outbox: lists.outbox,
    actions: lists.actions,
    jobArchive: archiveOf(archives.outbox, archives.actions),
    unreadableJobs: ['outbox', 'actions'].flatMap((list) => unreadableJobs(scope, list).map((id) => ({ list, id }))),
    printers: asList(printers),
    printJobs: prunePrintJobs(asList(printJobs)),
    lastSeenAt: Number(clock) || 0,
    offlinePreparedAt: Number(preparedAt) || 0,
    modifierLinks: asList(links),
    defaultPrinterId: routing?.defaultPrinterId || '',
    stationPrinters: routing?.stationPrinters && typeof routing.stationPrinters === 'object' ? routing.stationPrinters : {},
    scopeLoaded: true,
  });
  if (device) {
    if (lists.outbox.length > 0 || lists.actions.length > 0) await registerScope(scope).catch(() => {});
    await refreshPendingIndex(scope);
  }
  reportPendingCount();
}

export async function adoptUnassignedHeld() {
  const member = memberId();
  if (member === null || !posState.deviceId) return;
  const unassigned = scopeOf(tenantId(), member, posState.locationId, '');
  if (unassigned === currentScope()) return;
  const theirs = asList(await loadRecord(unassigned, 'held', []));
  if (theirs.length === 0) return;
  const deviceId = posState.deviceId;
  const moved = theirs.map((entry) => ({ ...entry, cart: { ...entry.cart, context: { ...entry.cart?.context, deviceId } } }));
  await updateList('held', (list) => [...list, ...moved.filter((entry) => !list.some((held) => held.id === entry.id))]);
  await saveRecord(unassigned, 'held', []);
}

// ---- catalogue --------------------------------------------------------------

const CATALOGUE_PATHS = {
  PRODUCT: '/catalogue/products',
  SERVICE: '/catalogue/services',
  MEMBERSHIP: '/catalogue/memberships',
  PACKAGE: '/catalogue/packages',
  COMBO: '/fnb/combos',
  GIFT_CARD: '/gift-card-products',
};

let catalogueCall = 0;

function catalogueQuery(kind) {
  const query = new URLSearchParams({
    locationId: posState.locationId || '', search: posState.search || '', page: String(posState.page || 1), limit: '100', status: 'active',
  });
  if (posState.categoryId) query.set('categoryId', posState.categoryId);
  if (kind === 'PRODUCT') query.set('retail', '1');
  return `${CATALOGUE_PATHS[kind] ?? CATALOGUE_PATHS.PRODUCT}?${query}`;
}

const answerTotal = (answer, items) => answer?.total ?? answer?.pagination?.total ?? items.length;

function matchesSearch(item, search) {
  if (!search) return true;
  const text = [item.name, item.nameAr, item.barcode].filter((part) => part !== undefined && part !== null).join(' ');
  return text.toLowerCase().includes(search.toLowerCase());
}

/** The cached page: filtered by category and search, then cut to the page asked for. */
export function cachedPage(cached, { categoryId, search, page }) {
  const filtered = asList(cached.items).filter((item) => (!categoryId || same(item.categoryId, categoryId))
    && matchesSearch(item, search));
  const pages = Math.max(1, Math.ceil(filtered.length / CATALOGUE_PAGE_SIZE));
  const shown = Math.min(Math.max(1, Number(page) || 1), pages);
  const start = (shown - 1) * CATALOGUE_PAGE_SIZE;
  return { items: filtered.slice(start, start + CATALOGUE_PAGE_SIZE), total: filtered.length, page: shown };
}

async function loadOnlineCatalogue(kind, stale) {
  const answer = await apiRequest(catalogueQuery(kind));
  if (stale()) return;
  const items = listOf(answer);
  const total = answerTotal(answer, items);
  let categories = posState.categories;
  if (categories.length === 0) {
    categories = listOf(await apiRequest('/catalogue/categories'));
    if (stale()) return;
  }
  Object.assign(posState, { items, total, categories });
  try {
    await saveRecord(currentScope(), `catalogue:${kind}`, { items, categories, savedAt: nowIso(), total });
  } catch (error) {
    console.warn('Could not keep the catalogue page', error?.message ?? error);
  }
}

export async function loadCatalogue() {
  catalogueCall += 1;
  const call = catalogueCall;
  const stale = () => call !== catalogueCall;
  posState.quote = null;
  const kind = posState.catalogueKind || 'PRODUCT';
  let reason = null;
  if (posState.online) {
    try {
      await loadOnlineCatalogue(kind, stale);
      return;
    } catch (failure) {
      if (stale()) return;
      // Only an unreachable or overloaded server makes the saved catalogue stand in.
      if (classifyFailure(failure) !== 'TRANSIENT') throw failure;
      offlineWhenUnanswered(failure);
      reason = failure;
    }
  }
  const scope = currentScope();
  const cached = (await loadRecord(scope, `offline-catalogue:${kind}`)) ?? (await loadRecord(scope, `catalogue:${kind}`));
  if (stale()) return;
  if (!cached) throw reason ?? stateError('errCatalogueUnavailable');
  const shown = cachedPage(cached, posState);
  Object.assign(posState, {
    items: shown.items, total: shown.total, page: shown.page, categories: asList(cached.categories),
  });
  posState.notice = { key: 'noticeCachedCatalogue', params: { time: cached.savedAt }, dates: ['time'] };
}

async function loadCatalogueAllowingForbidden() {
  try {
    await loadCatalogue();
  } catch (failure) {
    if (failure?.status !== 403) throw failure;
    posState.items = [];
    posState.error = shownText(failure);
  }
}

// ---- branch, register, cash session -------------------------------------------

export async function loadConfiguration(withRegister) {
  const query = new URLSearchParams({ locationId: posState.locationId });
  if (withRegister) query.set('deviceId', withRegister);
  return apiRequest(`/pos/configuration?${query}`);
}

export async function chooseLocation(branchId) {
  await holdUnfinishedCart();
  Object.assign(posState, {
    locationId: String(branchId), deviceId: '', offlinePreparedAt: 0, session: null, items: [], quote: null,
  });
  const answer = await apiRequest(`/cash-register/devices?locationId=${enc(posState.locationId)}`);
  const devices = Array.isArray(answer) ? answer : asList(answer?.devices);
  posState.devices = devices.filter((device) => device?.isActive);
  posState.configuration = await loadConfiguration(null);
  startNewCart();
  await loadScopeData();
  await loadCatalogueAllowingForbidden();
  registerChanged();
}

/** Reads the register's cash session; a 403 or 404 means none is open (after a close the server has none). */
export async function refreshCashSession() {
  const query = new URLSearchParams({ locationId: posState.locationId });
  if (posState.deviceId) query.set('posDeviceId', posState.deviceId);
  let answer;
  try {
    answer = await apiRequest(`/cash-register/current?${query}`);
  } catch (failure) {
    if (![403, 404].includes(failure?.status)) throw failure;
    answer = null;
  }
  posState.session = answer && typeof answer === 'object' && 'session' in answer ? answer.session : answer;
  await cacheOfflineRegisterNoticing();
}

export async function savePrinterSettings({ printers, defaultPrinterId = '', stationPrinters = {} }) {
  await saveDeviceRecord('printers', printers);
  await saveDeviceRecord('printer-routing', { defaultPrinterId, stationPrinters });
  Object.assign(posState, { printers, defaultPrinterId, stationPrinters });
}

/** Saves the register's print jobs (shared by its cashiers), then shows them. */
export async function savePrintJobs(printJobs) {
  await saveDeviceRecord('print-jobs', printJobs);
  posState.printJobs = printJobs;
}

async function importServerPrinters(registerId) {
  let answer;
  try {
    answer = await apiRequest(`/cash-register/devices/${enc(registerId)}/printer-configuration`);
  } catch {
    return;  // the register works without a server printer configuration
  }
  const configuration = answer?.configuration;
  if (!configuration || posState.printers.length > 0) return;
  await savePrinterSettings({
    printers: asList(configuration.printers),
    defaultPrinterId: configuration.defaultPrinterId || '',
    stationPrinters: configuration.stationPrinters || {},
  });
}

export async function chooseRegister(registerId) {
  const register = posState.devices.find((device) => same(device.id, registerId) && device.isActive);
  if (!register) throw new LocalizedError('errChooseRegister');
  const configuration = await loadConfiguration(String(register.id));
  await holdUnfinishedCart();
  Object.assign(posState, {
    deviceId: String(register.id), offlinePreparedAt: 0, quote: null, session: null, configuration,
  });
  startNewCart();
  await loadScopeData();
  await adoptUnassignedHeld();
  await importServerPrinters(posState.deviceId);
  await refreshCashSession();
  await loadCatalogueAllowingForbidden();
  await cacheOfflineRegisterNoticing();
  await saveRecord(terminalScope(), 'assignment', { locationId: posState.locationId, deviceId: posState.deviceId });
  registerChanged();
  if (jobsIn(posState.outbox).some((job) => isOfflineSale(job) && job.status === 'QUEUED')) await syncOutbox();
}

// ---- sign-in and sign-out ---------------------------------------------------

const isMember = (principal) => principal?.kind === 'member' && Boolean(principal.member) && Boolean(principal.tenant);

async function endQuietly() {
  try {
    await endSession();
  } catch {
    // the session is being refused anyway
  }
}

async function restoreOffline(principal) {
  const context = principal.offlineContext;
  const { offlineContext, ...member } = principal;
  Object.assign(posState, {
    principal: context.principal ?? member,
    tenant: context.tenant ?? null,
    locations: asList(context.locations),
    devices: asList(context.devices),
    locationId: context.locationId ? String(context.locationId) : '',
    deviceId: context.deviceId ? String(context.deviceId) : '',
    configuration: context.configuration ?? null,
    session: context.session ?? null,
    verifiedAt: Number(context.verifiedAt) || 0,
    offlinePreparedAt: Number(context.offlinePreparedAt) || 0,
    online: false,
  });
  startNewCart();
  await loadScopeData();
  await loadCatalogue();
  posState.notice = 'noticeOfflineRestored';
}

// After the sign-in's own notices, so that none replaces it.
async function tellSalvagedStore() {
  try {
    await salvageNotice((notice) => { posState.notice = notice; });
  } catch (error) {
    console.warn('Could not read the store salvage record', error?.message ?? error);
  }
}

function rememberConnection(form) {
  const byCode = Boolean(form.code);
  writeStored(CONNECTION_KEY, JSON.stringify({
    server: form.server ?? '', clientId: byCode ? '' : (form.clientId ?? ''), email: byCode ? '' : (form.email ?? ''),
  }));
}

/** The business of the last sign-in form, as the page remembered it before this sign-in. */
function rememberedBusiness() {
  try {
    return normalizeBusinessAddress(JSON.parse(readStored(CONNECTION_KEY) ?? 'null')?.server);
  } catch {
    return null;
  }
}

/** Records of the earlier build to their business; a failure leaves them where they are for the next sign-in. */
async function settleEarlier(known) {
  try {
    return await settleEarlierRecords(known);
  } catch (error) {
    console.warn('Could not move the records of the earlier version', error?.message ?? error);
    return [];
  }
}

/** What waits on this computer for other businesses, for the register to say so. */
async function noticeElsewhere(unowned) {
  let others = { named: [], unnamed: [] };
  try {
    others = await waitingElsewhere();
  } catch (error) {
    console.warn('Could not read what waits for other businesses', error?.message ?? error);
  }
  const earlier = [...unowned, ...others.unnamed];
  posState.elsewhere = [
    ...others.named.map((entry) => ({ ...entry, jobs: [] })),
    ...(earlier.length > 0 ? [{ origin: null, count: earlier.length, jobs: earlier }] : []),
  ];
}

export async function completeSignIn(form, unlock = false) {
  const remembered = rememberedBusiness();
  const principal = unlock ? await unlockSavedSession(form.password) : await signInToBusiness(form);
  if (!isMember(principal)) {
    await endQuietly();
    throw new LocalizedError('errSignInStaff');
  }
  posState.signInRequired = false;
  const unowned = await settleEarlier({ remembered, unlocked: unlock ? clientState.serverBase : null });
  await useBusiness(clientState.serverBase);
  forgetRegisteredScopes();
  await noticeElsewhere(unowned);
  if (principal.offlineContext) {
    await restoreOffline(principal);
    await tellSalvagedStore();
    return;
  }
  const boot = await apiRequest('/pos/bootstrap');
  const locations = asList(boot?.locations);
  if (locations.length === 0) {
    await endQuietly();
    throw new LocalizedError('errNoLocation');
  }
  const tenant = { ...(boot.tenant ?? {}) };
  if (!tenant.timezone) tenant.timezone = principal.tenant.timezone;
  Object.assign(posState, { principal, verifiedAt: Date.now(), tenant, locations, online: true });
  const assignment = await loadRecord(terminalScope(), 'assignment', null);
  const branch = locations.find((entry) => same(entry.id, assignment?.locationId)) ?? locations[0];
  posState.deviceId = '';
  if (!branch) throw new LocalizedError('errNoLocation');
  if (!unlock) rememberConnection(form);
  await chooseLocation(branch.id);
  await stampClock();
  if (assignment?.deviceId && posState.devices.some((device) => same(device.id, assignment.deviceId))) {
    await chooseRegister(assignment.deviceId);
  }
  await tellSalvagedStore();
}

/** Waits for a running sync, keeps an unfinished cart, then ends the session. */
export async function signOutPos() {
  posState.signingOut = true;
  try {
    const running = currentSync();
    if (running) await running;
    // A cart whose checkout still waits is kept by its job; holding it would be refused.
    if (!cartHasPendingJob()) await holdUnfinishedCart();
    await notesWritten();
    // The timer runs for as long as the page is open: signed out, a beat does nothing.
    resetPosState();
    forgetReportedCount();
    forgetRegisteredScopes();
    await useBusiness(null);
    await endSession();
  } finally {
    posState.signingOut = false;
  }
}
