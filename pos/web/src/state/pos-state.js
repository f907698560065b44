// The POS working memory: one reactive object every screen reads, its reset
// at sign-out, the storage scopes and the counts derived from them.
import { reactive, toRaw, markRaw } from 'vue';
import { readDesktopConfig } from '../desktop.js';
import { bindCoreContext } from '../core/context.js';
import { isPendingJob, countPending } from './jobs.js';
import { scopePart } from './scope-parts.js';

export const LANGUAGE_KEY = 'pos-language';
export const CONNECTION_KEY = 'pos-connection';
export const RESTAURANT_PROFILES = ['QUICK_SERVICE', 'TABLE_SERVICE', 'TAKEAWAY', 'DELIVERY'];

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;  // storage refused by the page's settings
  }
}

export function readStored(key) {
  try {
    return pageStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    pageStorage()?.setItem(key, value);
  } catch {
    // a full or refused storage only loses a convenience
  }
}

/** Whether the window defined its desktop configuration (the native side is there). */
export function hasDesktopConfig(scope = globalThis) {
  const config = scope.__TAVRENHOLD_DESKTOP_POS__;
  return Boolean(config) && typeof config === 'object';
}

export function startLanguage() {
  const stored = readStored(LANGUAGE_KEY);
  if (stored === 'ar' || stored === 'en') return stored;
  return hasDesktopConfig() ? readDesktopConfig().language : 'en';
}

function browserOnline() {
  const nav = globalThis.navigator;
  return nav && typeof nav.onLine === 'boolean' ? nav.onLine : true;
}

/**
 * The final jobs of `outbox` and `actions` that live in archive records:
 * history the screens list, kept out of reach of reactivity.
 */
export function archiveOf(outbox, actions) {
  return { outbox: markRaw(outbox), actions: markRaw(actions) };
}

/** Every job of a list the scope keeps: its archive's, then its list's. */
export function keptJobs(key, state = posState) {
  return [...(state.jobArchive?.[key] ?? []), ...state[key]];
}

/** The values a sign-out returns to (busy, language and online survive it). */
export function initialState() {
  return {
    principal: null,
    verifiedAt: 0,
    syncing: false,
    signingOut: false,
    tenant: null,
    locations: [],
    devices: [],
    offlinePreparedAt: 0,
    modifierLinks: [],
    locationId: '',
    deviceId: '',
    configuration: null,
    cart: null,
    quote: null,
    items: [],
    categories: [],
    catalogueKind: 'PRODUCT',
    page: 1,
    total: 0,
    search: '',
    categoryId: '',
    error: '',
    notice: '',
    view: 'sell',
    session: null,
    held: [],
    outbox: [],
    actions: [],
    jobArchive: archiveOf([], []),
    unreadableJobs: [],  // {list, id} of the scope's job records that could not be read
    printJobs: [],
    printers: [],
    defaultPrinterId: '',
    stationPrinters: {},
    scopeLoaded: false,
    lastReceipt: null,
    lastResult: null,
    jobLocks: {},
    devicePending: [],
    elsewhere: [],
    signInRequired: false,
    lastSeenAt: 0,
  };
}

export const posState = reactive({
  ...initialState(),
  busy: false,
  language: startLanguage(),
  online: browserOnline(),
});

bindCoreContext({
  language: () => posState.language,
  currency: () => posState.cart?.context?.currency || posState.tenant?.currency,
  taxDefaults: () => posState.tenant ?? {},
  profile: () => posState.configuration?.profile,
});

/** Back to the signed-out values; locks held by a running flow stay. */
export function resetPosState() {
  const locks = posState.jobLocks;
  Object.assign(posState, initialState());
  posState.jobLocks = locks;
}

export const memberId = () => posState.principal?.member?.id ?? null;
export const tenantId = () => posState.tenant?.id ?? posState.principal?.tenant?.id ?? null;

// A register scope has four parts, as a register's own scope does: a tenant
// called "device" is written otherwise, so that no register scope is one.
const tenantPart = (tenant) => (scopePart(tenant) === 'device' ? '%64evice' : scopePart(tenant));

/** The register scope of tenant, member, branch and register ids. */
export const scopeOf = (tenant, member, branch, register) => [tenantPart(tenant), ...[member, branch || '', register || 'unassigned'].map(scopePart)].join(':');

/** The register scope: tenant, member, branch and register; "preview" when signed out. */
export function currentScope(state = posState) {
  const member = state.principal?.member?.id;
  const tenant = state.tenant?.id ?? state.principal?.tenant?.id;
  if (member === undefined || member === null || tenant === undefined || tenant === null) return 'preview';
  return scopeOf(tenant, member, state.locationId, state.deviceId);
}

/** "device:tenant:branch:register" of a register scope, or null. */
export function deviceScope(scope) {
  if (typeof scope !== 'string') return null;
  const parts = scope.split(':');
  if (parts.length !== 4 || parts[3] === '' || parts[3] === 'unassigned') return null;
  return `device:${parts[0]}:${parts[2]}:${parts[3]}`;
}

export function terminalScope() {
  return `terminal:${scopePart(tenantId())}:${scopePart(memberId())}`;
}

export const currentDeviceScope = () => deviceScope(currentScope());

/**
 * The jobs of a list without a reactive read of each one: a job changes by a
 * new list (saved first), so watching the list itself is enough.
 */
export function jobsIn(list) {
  void list.length;
  return toRaw(list);
}

/** Waiting jobs of this scope plus the other cashiers' waiting jobs on this register. */
export function pendingCount(state = posState) {
  const scope = currentScope(state);
  const own = countPending(jobsIn(state.outbox)) + countPending(jobsIn(state.actions));
  // Read raw: walking the reactive list costs a proxy trap per entry, on every count.
  const others = toRaw(state.devicePending).filter((entry) => entry.scope !== scope && isPendingJob(entry)).length;
  return own + others;
}

/**
 * Jobs of this computer that wait for another business: [{origin, count,
 * jobs}], origin null for records of the earlier build whose business is not
 * known (their pending summaries in jobs).
 */
export const elsewhereCount = (state = posState) => state.elsewhere.reduce((sum, entry) => sum + entry.count, 0);

/** Every job waiting on this computer for this register and for other businesses: what closing would leave. */
export const computerPendingCount = (state = posState) => pendingCount(state) + elsewhereCount(state);

export function hasScope(...permissions) {
  const granted = posState.principal?.scopes;
  return Array.isArray(granted) && permissions.flat().some((name) => granted.includes(name));
}

export function hasCapability(name) {
  return posState.configuration?.capabilities?.[name] === true;
}

export function isRestaurantProfile(configuration = posState.configuration) {
  return RESTAURANT_PROFILES.includes(configuration?.profile);
}

export function operatorName(principal = posState.principal) {
  const member = principal?.member;
  if (!member) return '';
  if (member.name) return String(member.name);
  const person = member.user || member;
  const full = `${person.firstName || ''} ${person.lastName || ''}`.trim();
  if (full) return full;
  if (person.email) return String(person.email);
  return member.id === undefined || member.id === null ? '' : String(member.id);
}

const LIST_MEMBERS = ['data', 'orders', 'sales', 'clients', 'bundles', 'memberships', 'items'];

/** The list in a server answer: the answer itself, or its first list-bearing member. */
export function listOf(answer) {
  if (Array.isArray(answer)) return answer;
  if (!answer || typeof answer !== 'object') return [];
  const member = LIST_MEMBERS.find((name) => answer[name] !== undefined && answer[name] !== null);
  return member && Array.isArray(answer[member]) ? answer[member] : [];
}

export const newKey = () => globalThis.crypto.randomUUID();
export const deepCopy = (value) => JSON.parse(JSON.stringify(value));
