import { describe, it, expect } from 'vitest';
import { COMMAND_TEXTS, commandTextKey } from './command-texts.js';
import { commandText, errorText, nativeError } from './errors.js';

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const arabicLetters = /[\u0600-\u06FF]/;

describe('the sentences of the desktop commands', () => {
  it.each(Object.entries(COMMAND_TEXTS))('%s has an Arabic text with the same placeholders', (key, { en, ar }) => {
    expect(ar).toMatch(arabicLetters);
    expect(placeholders(ar)).toEqual(placeholders(en));
  });

  it.each([
    ['TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.',
      'تعذّر الاتصال. ربما وصلت عملية مُرسلة إلى الخادم؛ أجرِ التسوية قبل إنشاء عملية أخرى.'],
    ['TRANSIENT: The server is temporarily unavailable (502). Reconcile a submitted operation before retrying.',
      'الخادم غير متاح مؤقتًا (502). أجرِ تسوية أي عملية مُرسلة قبل إعادة المحاولة.'],
    ['TRANSIENT: The server could not renew your session right now (500). Try again shortly.',
      'تعذّر على الخادم تجديد جلستك الآن (500). حاول مرة أخرى بعد قليل.'],
    ['Connection failed. Check the server address and network.', 'تعذّر الاتصال. تحقّق من عنوان الخادم والشبكة.'],
    ['Connection failed. Check the server address and network. If it keeps failing, get a new code.',
      'تعذّر الاتصال. تحقّق من عنوان الخادم والشبكة. إن استمر الفشل فاحصل على رمز جديد.'],
    ['Printer is unreachable; nothing was sent.', 'لا يمكن الوصول إلى الطابعة؛ لم يُرسَل شيء.'],
    ['Print outcome is uncertain; check the printer before reprinting.', 'نتيجة الطباعة غير مؤكدة؛ تحقّق من الطابعة قبل إعادة الطباعة'],
    ['Print outcome is uncertain; check the printer', 'نتيجة الطباعة غير مؤكدة؛ تحقّق من الطابعة'],
    ['Local storage failed', 'تعذّر الحفظ في التخزين المحلي'],
  ])('%s reads in Arabic as its own text', (raw, arabic) => {
    expect(errorText(nativeError(raw), 'ar')).toBe(arabic);
    expect(errorText(nativeError(raw), 'en')).toBe(nativeError(raw).message);
  });

  it.each([
    ['a sentence the POS does not know', 'Something new went wrong.'],
    ['a known sentence with more after it', 'Local storage failed: disk full'],
    ['a known sentence in the middle of another', 'Note: Invalid storage key'],
  ])('%s stays English, as it came', (name, message) => {
    expect(commandTextKey(message)).toBeNull();
    expect(commandText(message, 'ar')).toBe(message);
  });

  it('an unanswered read tells that nothing was sent, in either language', () => {
    const failure = Object.assign(nativeError('TRANSIENT: Connection failed. A submitted operation may have reached the server; reconcile before creating another.'), { createsNothing: true });
    expect(errorText(failure, 'en')).toBe("The server didn't answer, so nothing was sent. Check the connection and try again.");
    expect(errorText(failure, 'ar')).toBe('لم يردّ الخادم، فلم يُرسَل شيء. تحقّق من الاتصال وحاول مرة أخرى.');
  });

  it('the POS sentence of its own is never matched as a command sentence', () => {
    expect(commandTextKey(COMMAND_TEXTS.cmdNothingSent.en)).toBeNull();
  });
});
