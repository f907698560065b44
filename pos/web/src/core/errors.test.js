import { afterEach, describe, expect, it } from 'vitest';
import { bindCoreContext } from './context.js';
import {
  CodedError, HttpError, LocalizedError, MultiKeyError, classifyFailure, codedError, errorText,
  nativeError, offlineRefusalKey, permissionText, readErrorBody, textOf,
} from './errors.js';

afterEach(() => bindCoreContext());

describe('textOf', () => {
  it.each([
    ['errSyncFailures', { count: 2 }, 'en', '2 pending sale(s) could not be synchronized. Check Pending operations.'],
    ['errSyncFailures', { count: 2 }, 'ar', 'تعذّرت مزامنة 2 من المبيعات المعلقة. راجع العمليات المعلقة.'],
    ['errSyncFailures', {}, 'en', '{count} pending sale(s) could not be synchronized. Check Pending operations.'],
    ['noticeRecoveredSale', { number: 'R-1', other: 'x' }, 'en', 'Recovered completed sale R-1.'],
    ['noSuchKey', { count: 1 }, 'ar', 'noSuchKey'],
    ['errAddItem', undefined, 'fr', 'Add an item first.'],
  ])('%s %j in %s', (key, params, language, expected) => {
    expect(textOf(key, params, language)).toBe(expected);
  });

  it('fills every occurrence and ignores inherited members', () => {
    expect(textOf('{a} and {a} but {toString}', { a: 1 })).toBe('1 and 1 but {toString}');
  });
});

describe('permissionText', () => {
  it.each([
    ['restaurantOps:orders:void', 'en', "Your account can't void orders. Ask a manager to grant access."],
    ['restaurantOps:kitchen:view', 'en', "Your account can't work with restaurant orders. Ask a manager to grant access."],
    ['sales:refund', 'ar', 'لا يملك حسابك صلاحية استرداد المبيعات. اطلب من المدير منحك الصلاحية.'],
    ['reports:view', 'en', "Your account doesn't have permission for this action. Ask a manager to grant access."],
    ['toString', 'en', "Your account doesn't have permission for this action. Ask a manager to grant access."],
  ])('%s in %s', (permission, language, expected) => {
    expect(permissionText(permission, language)).toBe(expected);
  });
});

describe('server error bodies', () => {
  it.each([
    ['error.message', 400, { error: { message: 'Bad item', code: 'E1' }, message: 'outer', code: 'E2' }, 'Bad item', 'E1', null],
    ['own message', 400, { message: 'Outer', data: { code: 'E3' }, code: 'E4' }, 'Outer', 'E3', null],
    ['own code', 409, { code: 'IDEMPOTENCY_IN_FLIGHT' }, 'Request failed (409)', 'IDEMPOTENCY_IN_FLIGHT', null],
    ['null body', 404, null, 'Request failed (404)', null, null],
    ['text body', 502, 'Bad gateway', 'Request failed (502)', null, null],
    ['data.messageParams', 403, { data: { messageParams: { permission: 'sales:refund' } }, error: { details: { permission: 'x' } } }, 'Request failed (403)', null, 'sales:refund'],
    ['error.details', 403, { error: { message: 'No', details: { permission: 'clients:create' } } }, 'No', null, 'clients:create'],
    ['own messageParams', 403, { messageParams: { permission: 'catalogue:view' } }, 'Request failed (403)', null, 'catalogue:view'],
    ['message fallback', 403, { message: '  Permission denied: restaurantOps:orders:void  ' }, '  Permission denied: restaurantOps:orders:void  ', null, 'restaurantOps:orders:void'],
    ['message with more words', 403, { message: 'Permission denied: sales view' }, 'Permission denied: sales view', null, null],
    ['first holder without a name', 403, { data: { messageParams: {} }, message: 'Permission denied: sales:view' }, 'Permission denied: sales:view', null, 'sales:view'],
    ['permission only on 403', 400, { messageParams: { permission: 'sales:view' } }, 'Request failed (400)', null, null],
  ])('%s', (name, status, body, message, code, permission) => {
    const error = new HttpError(status, body);
    expect(error).toMatchObject({ name: 'HttpError', status, code, permission, message });
    expect(readErrorBody(status, body)).toMatchObject({ code, permission });
  });
});

describe('nativeError', () => {
  const plain = new Error('Vault unavailable');
  it.each([
    ['TRANSIENT: Connection failed. Try again.', 'TRANSIENT', 'Connection failed. Try again.'],
    ['SESSION_EXPIRED: Your session ended. Sign in again.', 'SESSION_EXPIRED', 'Your session ended. Sign in again.'],
    [new Error('TRANSIENT:  spaced  '), 'TRANSIENT', 'spaced'],
    ['Sign in first', undefined, 'Sign in first'],
    ['INVALID_CONNECTION_CODE: This code is invalid.', undefined, 'INVALID_CONNECTION_CODE: This code is invalid.'],
    ['TRANSIENTLY broken', undefined, 'TRANSIENTLY broken'],
  ])('%j', (raw, code, message) => {
    const error = nativeError(raw);
    expect(error).toBeInstanceOf(Error);
    expect(error.code).toBe(code);
    expect(error.message).toBe(message);
    if (code) {
      expect(error.cause).toBe(raw);
    }
  });

  it('keeps an error object without prefix as it is', () => {
    expect(nativeError(plain)).toBe(plain);
  });
});

describe('classifyFailure', () => {
  const http = (status, code) => new HttpError(status, code ? { code } : null);
  it.each([
    [http(401), 'SESSION'],
    [codedError('ended', 'SESSION_EXPIRED'), 'SESSION'],
    [Object.assign(codedError('ended', 'SESSION_EXPIRED'), { status: 200 }), 'SESSION'],
    [http(409, 'IDEMPOTENCY_IN_FLIGHT'), 'UNCERTAIN'],
    [http(409), 'REJECTED'],
    [http(409, 'OTHER'), 'REJECTED'],
    [http(422, 'IDEMPOTENCY_KEY_REUSED'), 'UNCERTAIN'],
    [http(422), 'REJECTED'],
    [http(403, 'IDEMPOTENCY_REPLAY_FORBIDDEN'), 'UNCERTAIN'],
    [http(403, 'FORBIDDEN'), 'REJECTED'],
    [http(403), 'REJECTED'],
    [http(503, 'TENDER_PENDING'), 'UNCERTAIN'],
    [http(503), 'TRANSIENT'],
    [http(500, 'IDEMPOTENCY_IN_FLIGHT'), 'TRANSIENT'],
    [codedError('busy', 'TRANSIENT'), 'TRANSIENT'],
    [Object.assign(codedError('busy', 'TRANSIENT'), { status: 400 }), 'TRANSIENT'],
    [http(408), 'TRANSIENT'],
    [http(429), 'TRANSIENT'],
    [http(502), 'TRANSIENT'],
    [http(400), 'REJECTED'],
    [http(404), 'REJECTED'],
    [http(499), 'REJECTED'],
    [http(302), 'TRANSIENT'],
    [new LocalizedError('errAddItem'), 'TRANSIENT'],
    [new Error('Sign in first'), 'TRANSIENT'],
    ['a bare text', 'TRANSIENT'],
    [null, 'TRANSIENT'],
    [{ status: '401' }, 'SESSION'],
  ])('%o is %s', (error, expected) => {
    expect(classifyFailure(error)).toBe(expected);
  });
});

describe('errors told by keys', () => {
  it('LocalizedError speaks its language and keeps key, params and cause', () => {
    const cause = new Error('below');
    const error = new LocalizedError('noticeRecoveredSale', { number: 7 }, { language: 'ar', cause });
    expect(error).toMatchObject({ name: 'LocalizedError', key: 'noticeRecoveredSale', params: { number: 7 } });
    expect(error.message).toBe('استُعيد البيع المكتمل 7.');
    expect(error.cause).toBe(cause);
    expect(new LocalizedError('errAddItem').message).toBe('Add an item first.');
  });

  it('MultiKeyError joins its texts in the current language', () => {
    bindCoreContext({ language: () => 'ar' });
    const error = new MultiKeyError(['errAddItem', 'offlineSelectRegister']);
    expect(error.keys).toEqual(['errAddItem', 'offlineSelectRegister']);
    expect(error.message).toBe('أضف صنفًا أولاً. اختر صندوقًا وأضف أصنافًا.');
  });

  it('codedError carries its code and cause', () => {
    const cause = new Error('x');
    expect(codedError('m', 'TRANSIENT', cause)).toMatchObject({ message: 'm', code: 'TRANSIENT', cause });
    expect(codedError('m', 'TRANSIENT')).toBeInstanceOf(CodedError);
  });
});

describe('errorText', () => {
  it.each([
    [new MultiKeyError(['errAddItem', 'offlineDiscountsOnline']), 'en', 'Add an item first. Discounts, coupons and tips require online validation.'],
    [new LocalizedError('errSyncFailures', { count: 3 }), 'ar', 'تعذّرت مزامنة 3 من المبيعات المعلقة. راجع العمليات المعلقة.'],
    [new HttpError(403, { message: 'Permission denied: sales:refund' }), 'en', "Your account can't refund sales. Ask a manager to grant access."],
    [new HttpError(403, { message: 'Not yours' }), 'en', 'Not yours'],
    [new HttpError(401, { message: 'Unauthorized' }), 'ar', 'انتهت جلستك. سجّل الدخول مجددًا؛ تبقى المبيعات المعلقة محفوظة على هذا الجهاز.'],
    [codedError('Your session ended. Sign in again.', 'SESSION_EXPIRED'), 'en', 'Your session ended. Sign in again; pending sales are kept on this device.'],
    [new HttpError(404, null), 'en', 'Request failed (404)'],
    [nativeError('TRANSIENT: Connection failed.'), 'en', 'Connection failed.'],
    ['Sign in first', 'en', 'Sign in first'],
  ])('%o in %s', (error, language, expected) => {
    expect(errorText(error, language)).toBe(expected);
  });

  it('uses the current language by default', () => {
    bindCoreContext({ language: () => 'ar' });
    expect(errorText(new LocalizedError('errAddItem'))).toBe('أضف صنفًا أولاً.');
  });
});

describe('offlineRefusalKey', () => {
  it.each([
    ['OFFLINE_PERIOD_CLOSED', 'errOFFLINE_PERIOD_CLOSED'],
    ['OFFLINE_SESSION_MISMATCH', 'errOFFLINE_SESSION_MISMATCH'],
    ['OFFLINE_WINDOW_EXCEEDED', 'errOFFLINE_WINDOW_EXCEEDED'],
    ['OFFLINE_SALE_TOO_OLD', 'errOFFLINE_SALE_TOO_OLD'],
    ['OFFLINE_SALE_IN_FUTURE', 'errOFFLINE_SALE_IN_FUTURE'],
    ['CASH_SESSION_CLOSED', 'errCASH_SESSION'],
    ['CASH_SESSION_', 'errCASH_SESSION'],
    ['OFFLINE_OTHER', 'errOfflineSyncRefused'],
    [undefined, 'errOfflineSyncRefused'],
  ])('%s gives %s', (code, key) => {
    expect(offlineRefusalKey(code)).toBe(key);
  });
});
