import { describe, it, expect } from 'vitest';
import { closingDifference, closingValid, reportLines, businessDayClosable, businessDayReady, latestOnly } from './register.js';

describe('the closing difference', () => {
  it.each([
    ['', 100, 0],
    [null, 100, 0],
    ['100', 100, 0],
    ['100.004', 100, 0],
    ['100.005', 100, 0.01],
    ['100.01', 100, 0.01],
    ['99.996', 100, 0],
    ['99.99', 100, -0.01],
    ['0', 0, 0],
    ['50', undefined, 50],
  ])('counted %j against %j is %j', (counted, expected, difference) => {
    const result = closingDifference(counted, expected, 'SAR');
    expect(result).toBe(difference);
    expect(Object.is(result, -0)).toBe(false);
  });
});

const closing = (overrides = {}) => ({
  counted: '100', expected: 100, pending: 0, cartUnfinished: false, recipientId: 'safe-1', notes: '', currency: 'SAR', ...overrides,
});

describe('when a closing is valid', () => {
  it.each([
    ['a balanced count with a recipient', closing(), true],
    ['an empty count', closing({ counted: '' }), false],
    ['a negative count', closing({ counted: '-1' }), false],
    ['a pending operation', closing({ pending: 1 }), false],
    ['an unfinished cart', closing({ cartUnfinished: true }), false],
    ['no recipient for cash', closing({ recipientId: '' }), false],
    ['zero cash without a recipient', closing({ counted: '0', expected: 0, recipientId: '' }), true],
    ['a difference without notes', closing({ counted: '90' }), false],
    ['a difference with two-letter notes', closing({ counted: '90', notes: ' ab ' }), false],
    ['a difference explained', closing({ counted: '90', notes: 'Paid the courier' }), true],
    ['a sub-cent difference needs no notes', closing({ counted: '100.004' }), true],
  ])('%s: %s', (name, given, valid) => {
    expect(closingValid(given)).toBe(valid);
  });
});

describe('the report lines', () => {
  const money = (value) => `SAR ${value.toFixed(2)}`;
  it('labels known members, splits nested amounts by method and keeps the order', () => {
    const lines = reportLines({
      totals: { grossSales: 1200.5, byMethod: { CASH: 700, CARD: 500.5, note: 'x' }, salesCount: 12345, custom: 'text', refunds: 0 },
    }, { money });
    expect(lines).toEqual([
      { key: 'grossSales', label: 'Gross sales', value: 'SAR 1200.50' },
      { key: 'byMethod.CASH', label: 'Cash', value: 'SAR 700.00' },
      { key: 'byMethod.CARD', label: 'Card', value: 'SAR 500.50' },
      { key: 'salesCount', label: 'Number of sales', value: '12,345' },
      { key: 'custom', label: 'custom', value: 'text' },
      { key: 'refunds', label: 'Refunds', value: 'SAR 0.00' },
    ]);
  });

  it.each([
    [{ summary: { net: 5 } }, [{ key: 'net', label: 'Net sales', value: 'SAR 5.00' }]],
    [{}, []],
    [null, []],
  ])('reads %j', (answer, lines) => {
    expect(reportLines(answer, { money })).toEqual(lines);
  });
});

describe('the business day', () => {
  it.each([
    [{ busy: false, readiness: { hardBlockers: [{ count: 0 }] }, reason: 'End of day' }, true],
    [{ busy: true, readiness: { hardBlockers: [] }, reason: 'End of day' }, false],
    [{ busy: false, readiness: null, reason: 'End of day' }, false],
    [{ busy: false, readiness: { hardBlockers: [{ count: 2 }] }, reason: 'End of day' }, false],
    [{ busy: false, readiness: { hardBlockers: [] }, reason: ' ab ' }, false],
  ])('%j may close: %s', (given, closable) => {
    expect(businessDayClosable(given)).toBe(closable);
  });

  it('is ready only when every hard blocker counts 0', () => {
    expect(businessDayReady({ hardBlockers: [{ count: 0 }, { count: 0 }] })).toBe(true);
    expect(businessDayReady({ hardBlockers: [{ count: 1 }] })).toBe(false);
  });
});

describe('the latest request', () => {
  it('wins over an older one answered later', async () => {
    const latest = latestOnly();
    let releaseFirst;
    const first = latest(() => new Promise((resolve) => { releaseFirst = resolve; }));
    const second = await latest(async () => 'second');
    releaseFirst('first');
    expect(second).toEqual({ answer: 'second', current: true });
    expect(await first).toEqual({ answer: 'first', current: false });
  });
});
