'use strict';
// The cash register and business-day side of the POS API, under /api/v1,
// served by pos-shop (it shares that handler's state, helpers and faults):
// shift schedules, opening and closing a cash session, cash movements, the
// closing recipients, the session report, and the business day's readiness and
// close. Writes are keyed like every pos-shop write; a movement or close that
// names no open session of this state is recorded as a plain write, the way
// tests that script their own sessions expect.
//
// State (every member optional):
//   shifts          list for /cash-register/shifts
//   closingOptions  {member: [{id, name}], safe: [{id, name}]}
//   hardBlockers    readiness blockers [{code, count}]; when absent the open
//                   cash sessions of the branch are the one blocker
// Kept here:
//   sessions        {deviceId: open cash session} (shared with /current); a
//                   checkout on a register with an open session counts in it
//                   (sales, grossSales, cashSales) and the sale keeps the
//                   session's id as cashSessionId
//   closedSessions  closed sessions, oldest first, with their discrepancy
//   businessDays    [{locationId, reason, closedAt}] closed

const minor = (amount) => Math.round(Number(amount) * 100);
const major = (cents) => (cents === 0 ? 0 : cents / 100);

function prepareRegister(state) {
  state.sessions ??= {};
  state.closedSessions ??= [];
  state.businessDays ??= [];
  state.sessionCount ??= 0;
}

function openSessions(state) {
  return Object.entries(state.sessions).filter(([, session]) => session && session.status === 'OPEN');
}

function sessionById(state, id) {
  const found = openSessions(state).find(([, session]) => String(session.id) === String(id));
  return found ? { deviceId: found[0], session: found[1] } : null;
}

// Expected cash, as a business counts it: the float, the cash taken in sales
// and the cash moved in, less the cash moved out.
function totalsOf(session) {
  const cents = (type) => (session.movements || []).filter((entry) => entry.type === type).reduce((sum, entry) => sum + minor(entry.amount), 0);
  const cashIn = cents('CASH_IN');
  const cashOut = cents('CASH_OUT') + cents('CASH_DROP');
  const cashSales = minor(session.cashSales ?? 0);
  return {
    cashIn: major(cashIn), cashOut: major(cashOut), cashSales: major(cashSales),
    expected: major(minor(session.openingBalance) + cashSales + cashIn - cashOut),
  };
}

function refresh(session) {
  session.totals = totalsOf(session);
  return session;
}

function open(state, body, helpers) {
  const deviceId = body.posDeviceId === null || body.posDeviceId === undefined ? '' : String(body.posDeviceId);
  const opening = Number(body.openingBalance);
  if (!Number.isFinite(opening) || opening < 0) return helpers.failure(400, 'VALIDATION_ERROR', 'The opening balance must be a number of at least 0.');
  if (state.sessions[deviceId] && state.sessions[deviceId].status === 'OPEN') {
    return helpers.failure(409, 'CASH_SESSION_OPEN', 'A cash session is already open on this register.');
  }
  state.sessionCount += 1;
  const session = refresh({
    id: `cs-${state.sessionCount}`,
    status: 'OPEN',
    locationId: body.locationId === undefined ? null : String(body.locationId),
    posDeviceId: deviceId || null,
    posShiftId: body.posShiftId ?? null,
    openingBalance: opening,
    movements: [],
    sales: 0,
    grossSales: 0,
    cashSales: 0,
    openedAt: new Date().toISOString(),
  });
  state.sessions[deviceId] = session;
  return helpers.ok(state, { session }, 201);
}

function movement(state, body, helpers) {
  const found = sessionById(state, body.sessionId);
  if (!found) return null;
  if (!['CASH_IN', 'CASH_OUT', 'CASH_DROP'].includes(body.type)) return helpers.failure(400, 'VALIDATION_ERROR', 'Unknown movement type.');
  if (!(Number(body.amount) >= 0.01)) return helpers.failure(400, 'VALIDATION_ERROR', 'The amount must be at least 0.01.');
  if (typeof body.reason !== 'string' || body.reason.trim() === '') return helpers.failure(400, 'VALIDATION_ERROR', 'A reason is required.');
  found.session.movements.push({ type: body.type, amount: Number(body.amount), reason: body.reason });
  refresh(found.session);
  return helpers.ok(state, { session: found.session }, 201);
}

function close(state, body, helpers) {
  const found = sessionById(state, body.sessionId);
  if (!found) return null;
  const counted = Number(body.actualClosing);
  if (!Number.isFinite(counted) || counted < 0) return helpers.failure(400, 'VALIDATION_ERROR', 'The counted cash must be a number of at least 0.');
  if (counted > 0) {
    const party = body.deliveryParty;
    const recipient = party === 'STAFF' ? body.deliveredToMemberId : party === 'TREASURY' ? body.closeToSafeId : undefined;
    if (!recipient) return helpers.failure(400, 'VALIDATION_ERROR', 'Choose who receives the counted cash.');
  }
  const discrepancy = major(minor(counted) - minor(found.session.totals.expected));
  const closed = {
    ...found.session, status: 'CLOSED', actualClosing: counted, discrepancy, notes: body.notes ?? '', closedAt: new Date().toISOString(),
    deliveryParty: body.deliveryParty ?? null, deliveredToMemberId: body.deliveredToMemberId ?? null, closeToSafeId: body.closeToSafeId ?? null,
  };
  state.closedSessions.push(closed);
  delete state.sessions[found.deviceId];
  return helpers.ok(state, { session: closed, discrepancy }, 201);
}

/** Counts a recorded sale in the open session of its register, when there is one. */
function countSale(state, sale, deviceId) {
  prepareRegister(state);
  const session = state.sessions[deviceId === null || deviceId === undefined ? '' : String(deviceId)];
  if (!session || session.status !== 'OPEN') return;
  const cash = sale.payments.filter((payment) => payment.method === 'CASH').reduce((sum, payment) => sum + minor(payment.amount), 0);
  sale.cashSessionId = session.id;
  session.sales = (session.sales ?? 0) + 1;
  session.grossSales = major(minor(session.grossSales ?? 0) + minor(sale.total));
  session.cashSales = major(minor(session.cashSales ?? 0) + cash);
  refresh(session);
}

function report(state, id, helpers) {
  const found = sessionById(state, id);
  const session = found ? found.session : state.closedSessions.find((entry) => String(entry.id) === String(id));
  if (!session) return helpers.failure(404, 'NOT_FOUND', 'No such cash session.');
  const totals = totalsOf(session);
  const gross = session.grossSales ?? 0;
  return helpers.ok(state, {
    totals: {
      grossSales: gross, refunds: 0, net: gross, cashIn: totals.cashIn, cashOut: totals.cashOut, expectedCash: totals.expected,
      byMethod: { CASH: totals.cashSales }, salesCount: session.sales ?? 0,
    },
  });
}

function blockers(state, locationId) {
  if (Array.isArray(state.hardBlockers)) return state.hardBlockers;
  const count = openSessions(state).filter(([, session]) => session.locationId === locationId).length;
  return [{ code: 'OPEN_CASH_SESSIONS', count }];
}

function closeDay(state, body, helpers) {
  const locationId = body.locationId === undefined ? null : String(body.locationId);
  if (typeof body.reason !== 'string' || body.reason.trim().length < 3) return helpers.failure(400, 'VALIDATION_ERROR', 'A reason of at least 3 characters is required.');
  if (blockers(state, locationId).some((entry) => Number(entry.count) > 0)) {
    return helpers.failure(409, 'BUSINESS_DAY_NOT_READY', 'Finish the open orders and shifts first.');
  }
  const day = { locationId, reason: body.reason, closedAt: new Date().toISOString() };
  state.businessDays.push(day);
  return helpers.ok(state, { businessDay: day }, 201);
}

// [method, pattern, op, (state, match, query, body, helpers) => answer]; writes are keyed by pos-shop.
const READS = [
  ['GET', /^\/cash-register\/shifts$/, 'shifts', (state, m, query, helpers) => helpers.ok(state, { shifts: state.shifts || [] })],
  ['GET', /^\/cash-register\/closing-options$/, 'closingOptions', (state, m, query, helpers) => {
    const kind = query.get('kind') === 'member' ? 'member' : 'safe';
    const limit = Math.max(1, Number(query.get('limit')) || 100);
    return helpers.ok(state, ((state.closingOptions || {})[kind] || []).slice(0, limit));
  }],
  ['GET', /^\/cash-register\/([^/]+)\/report$/, 'report', (state, m, query, helpers) => report(state, decodeURIComponent(m[1]), helpers)],
  ['GET', /^\/fnb\/business-days\/readiness$/, 'readiness', (state, m, query, helpers) => helpers.ok(state, { hardBlockers: blockers(state, query.get('locationId')) })],
];
const WRITES = [
  ['POST', /^\/cash-register\/open$/, open],
  ['POST', /^\/cash-register\/movements$/, movement],
  ['POST', /^\/cash-register\/close$/, close],
  ['POST', /^\/fnb\/business-days\/close$/, closeDay],
];

/** The read operation of this path, as [op, run], or undefined. */
function registerRead(method, path) {
  const found = READS.find(([m, pattern]) => m === method && pattern.test(path));
  if (!found) return undefined;
  const [, pattern, op, run] = found;
  return [op, (state, query, helpers) => { prepareRegister(state); return run(state, path.match(pattern), query, helpers); }];
}

/** The write of this path, as a function of (state, parsed body, helpers), or undefined. */
function registerWrite(method, path) {
  const found = WRITES.find(([m, pattern]) => m === method && pattern.test(path));
  if (!found) return undefined;
  return (state, body, helpers) => { prepareRegister(state); return found[2](state, body ?? {}, helpers); };
}

module.exports = { registerRead, registerWrite, countSale };
