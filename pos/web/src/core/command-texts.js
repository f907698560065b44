// The sentences of the desktop's own commands (session, server calls,
// printing, local store), which arrive in English whatever the POS language:
// each one the POS knows has a key and an Arabic text of its own. A sentence
// is known by its whole English text, or by its start where the command adds
// a detail or a number ({status}).

/**
 * key -> { en, ar, starts?, own? }: `starts` matches the sentence by its start;
 * `own` is the POS's sentence, which no command sends.
 */
export const COMMAND_TEXTS = Object.freeze({
  cmdNoAnswer: {
    en: 'Connection failed. A submitted operation may have reached the server; reconcile before creating another.',
    ar: 'تعذّر الاتصال. ربما وصلت عملية مُرسلة إلى الخادم؛ أجرِ التسوية قبل إنشاء عملية أخرى.',
  },
  // What the POS says instead of cmdNoAnswer when the call could have created nothing.
  cmdNothingSent: {
    en: "The server didn't answer, so nothing was sent. Check the connection and try again.",
    ar: 'لم يردّ الخادم، فلم يُرسَل شيء. تحقّق من الاتصال وحاول مرة أخرى.',
    own: true,
  },
  cmdServerUnavailable: {
    en: 'The server is temporarily unavailable ({status}). Reconcile a submitted operation before retrying.',
    ar: 'الخادم غير متاح مؤقتًا ({status}). أجرِ تسوية أي عملية مُرسلة قبل إعادة المحاولة.',
  },
  cmdInvalidResponse: {
    en: 'Invalid server response. Reconcile a submitted operation before retrying.',
    ar: 'ردّ غير صالح من الخادم. أجرِ تسوية أي عملية مُرسلة قبل إعادة المحاولة.',
  },
  cmdRenewUnreachable: {
    en: 'Could not reach the server to renew your session. Your work is kept; try again when the connection returns.',
    ar: 'تعذّر الوصول إلى الخادم لتجديد جلستك. عملك محفوظ؛ حاول مرة أخرى عند عودة الاتصال.',
  },
  cmdRenewRefused: {
    en: 'The server could not renew your session right now ({status}). Try again shortly.',
    ar: 'تعذّر على الخادم تجديد جلستك الآن ({status}). حاول مرة أخرى بعد قليل.',
  },
  cmdRenewIncomplete: {
    en: 'The server returned an incomplete session renewal. Try again.',
    ar: 'أعاد الخادم تجديدًا ناقصًا للجلسة. حاول مرة أخرى.',
  },
  cmdRenewNotSaved: {
    en: 'This device could not save the renewed sign-in. Keep the app open and online; if it closes you may need to sign in again.',
    ar: 'تعذّر على هذا الجهاز حفظ تسجيل الدخول المجدَّد. أبقِ التطبيق مفتوحًا ومتصلًا؛ فإن أُغلق فقد تحتاج إلى تسجيل الدخول مجددًا.',
  },
  cmdSessionEnded: {
    en: 'Your session ended. Sign in again.',
    ar: 'انتهت جلستك. سجّل الدخول مجددًا.',
  },
  cmdSessionExpired: {
    en: 'Your session expired. Sign in again.',
    ar: 'انتهت صلاحية جلستك. سجّل الدخول مجددًا.',
  },
  cmdPairNoAnswer: {
    en: 'Connection failed. Check the server address and network. If it keeps failing, get a new code.',
    ar: 'تعذّر الاتصال. تحقّق من عنوان الخادم والشبكة. إن استمر الفشل فاحصل على رمز جديد.',
  },
  cmdLoginNoAnswer: {
    en: 'Connection failed. Check the server address and network.',
    ar: 'تعذّر الاتصال. تحقّق من عنوان الخادم والشبكة.',
  },
  cmdPairRefused: {
    en: 'Connection failed. Get a new cashier connection code from the app and check API access.',
    ar: 'تعذّر الاتصال. احصل على رمز ربط كاشير جديد من التطبيق وتحقّق من صلاحية الوصول إلى الواجهة البرمجية.',
  },
  cmdTooManyAttempts: {
    en: 'Too many attempts. Wait a minute, then try again.',
    ar: 'محاولات كثيرة جدًا. انتظر دقيقة، ثم حاول مرة أخرى.',
  },
  cmdSignInFailed: {
    en: 'Sign-in failed. Check your account, application ID and API access.',
    ar: 'تعذّر تسجيل الدخول. تحقّق من حسابك ومعرّف التطبيق وصلاحية الوصول إلى الواجهة البرمجية.',
  },
  cmdOlderCode: {
    en: 'This is an older 8-digit code. Get a new code from the app.',
    ar: 'هذا رمز قديم مكوّن من 8 أرقام. احصل على رمز جديد من التطبيق.',
  },
  cmdEnterCode: {
    en: 'Enter the 12-digit cashier connection code',
    ar: 'أدخل رمز ربط الكاشير المكوّن من 12 رقمًا',
  },
  cmdDevicePassword: {
    en: 'Choose a device unlock password with at least 8 characters',
    ar: 'اختر كلمة مرور لفتح الجهاز من 8 أحرف على الأقل',
  },
  cmdHttpsRequired: {
    en: 'HTTPS is required; HTTP local servers are allowed only in development builds',
    ar: 'يلزم استخدام HTTPS؛ لا يُسمح بخوادم HTTP المحلية إلا في نسخ التطوير',
  },
  cmdOriginOnly: {
    en: 'Use a server origin without credentials or a path',
    ar: 'استخدم أصل الخادم دون بيانات اعتماد أو مسار',
  },
  cmdNoSavedSession: {
    en: 'No saved session. Sign in first.',
    ar: 'لا توجد جلسة محفوظة. سجّل الدخول أولًا.',
  },
  cmdSavedSessionInvalid: {
    en: 'Saved session is invalid. Sign in again.',
    ar: 'الجلسة المحفوظة غير صالحة. سجّل الدخول مجددًا.',
  },
  cmdOtherDevice: {
    en: 'This saved session belongs to another device or was signed out. Sign in again.',
    ar: 'هذه الجلسة المحفوظة تخص جهازًا آخر أو سُجّل الخروج منها. سجّل الدخول مجددًا.',
  },
  cmdUnableToUnlock: {
    en: "Unable to unlock. Use this device's unlock password.",
    ar: 'تعذّر فتح القفل. استخدم كلمة مرور فتح هذا الجهاز.',
  },
  cmdKeychainLocked: {
    en: 'Secure device storage is unavailable, so the saved session cannot be opened. Unlock the system keychain and try again, or sign in again.',
    ar: 'التخزين الآمن للجهاز غير متاح، لذا لا يمكن فتح الجلسة المحفوظة. افتح سلسلة مفاتيح النظام وحاول مرة أخرى، أو سجّل الدخول مجددًا.',
  },
  cmdKeychainMissing: {
    en: 'Secure device storage is unavailable, so the saved session is protected by the unlock password only. Enable the system keychain (or secret service) to bind it to this device.',
    ar: 'التخزين الآمن للجهاز غير متاح، لذا تحمي كلمة مرور الفتح وحدها الجلسة المحفوظة. فعّل سلسلة مفاتيح النظام (أو خدمة الأسرار) لربطها بهذا الجهاز.',
  },
  cmdKeyNotDeleted: {
    en: "The saved session was removed, but this device's secure storage key could not be deleted.",
    ar: 'أُزيلت الجلسة المحفوظة، لكن تعذّر حذف مفتاح التخزين الآمن لهذا الجهاز.',
  },
  cmdUnableToClear: {
    en: 'Unable to clear saved session',
    ar: 'تعذّر مسح الجلسة المحفوظة',
  },
  cmdStorageUnavailable: {
    en: 'Application storage unavailable',
    ar: 'تخزين التطبيق غير متاح',
  },
  cmdNetworkInit: {
    en: 'Network initialization failed',
    ar: 'تعذّر تهيئة الشبكة',
  },
  cmdOfflineExpired: {
    en: 'Offline authorization has expired. Reconnect and sign in.',
    ar: 'انتهت صلاحية تفويض العمل دون اتصال. أعد الاتصال وسجّل الدخول.',
  },
  cmdClockEarlier: {
    en: "This device's clock is earlier than when it was last used. Correct the date and time, then reconnect.",
    ar: 'ساعة هذا الجهاز أسبق من آخر مرة استُخدم فيها. صحّح التاريخ والوقت، ثم أعد الاتصال.',
  },
  cmdPrepareOnline: {
    en: 'Prepare this register online before working offline',
    ar: 'جهّز هذا الصندوق وهو متصل قبل العمل دون اتصال',
  },
  cmdVerifyOnline: {
    en: 'Verify your account online first',
    ar: 'تحقّق من حسابك وأنت متصل أولًا',
  },
  cmdUnlockFirst: {
    en: 'Unlock your saved session first',
    ar: 'افتح جلستك المحفوظة أولًا',
  },
  cmdOfflineContextInvalid: {
    en: 'Offline context is invalid or too large',
    ar: 'بيانات العمل دون اتصال غير صالحة أو كبيرة جدًا',
  },
  cmdOfflineContextOther: {
    en: 'Offline context does not match the signed-in business',
    ar: 'بيانات العمل دون اتصال لا تطابق النشاط التجاري المسجّل دخوله',
  },
  cmdStoreUnavailable: {
    en: 'Local storage unavailable',
    ar: 'التخزين المحلي غير متاح',
  },
  cmdStoreFailed: {
    en: 'Local storage failed',
    ar: 'تعذّر الحفظ في التخزين المحلي',
  },
  cmdStoreInterrupted: {
    en: 'Local storage interrupted',
    ar: 'انقطع التخزين المحلي',
  },
  cmdStoreTooLarge: {
    en: 'Stored record is too large',
    ar: 'السجل المحفوظ كبير جدًا',
  },
  cmdStoreKey: {
    en: 'Invalid storage key',
    ar: 'مفتاح تخزين غير صالح',
  },
  cmdPrinterUnreachable: {
    en: 'Printer is unreachable. Check its address, power and network.',
    ar: 'لا يمكن الوصول إلى الطابعة. تحقّق من عنوانها وتشغيلها والشبكة.',
  },
  cmdPrinterNothingSent: {
    en: 'Printer is unreachable; nothing was sent.',
    ar: 'لا يمكن الوصول إلى الطابعة؛ لم يُرسَل شيء.',
  },
  cmdPrintingInterrupted: {
    en: 'Printing interrupted. The printer may have received part or all of this job. Check the paper before reprinting.',
    ar: 'انقطعت الطباعة. ربما استلمت الطابعة جزءًا من هذه المهمة أو كلها. افحص الورق قبل إعادة الطباعة.',
  },
  cmdPrinterNotFound: {
    en: 'Printer not found. Select an installed printer.',
    ar: 'لم يُعثر على الطابعة. اختر طابعة مثبّتة.',
  },
  cmdPrintUncertainReprint: {
    en: 'Print outcome is uncertain; check the printer before reprinting',
    ar: 'نتيجة الطباعة غير مؤكدة؛ تحقّق من الطابعة قبل إعادة الطباعة',
    starts: true,
  },
  cmdPrintUncertain: {
    en: 'Print outcome is uncertain; check the printer',
    ar: 'نتيجة الطباعة غير مؤكدة؛ تحقّق من الطابعة',
  },
  cmdPrinterRejectedJob: {
    en: 'Printer rejected the job',
    ar: 'رفضت الطابعة المهمة',
  },
  cmdPrinterRejectedPage: {
    en: 'Printer rejected the page',
    ar: 'رفضت الطابعة الصفحة',
  },
  cmdInvalidPrintJob: {
    en: 'Invalid print job',
    ar: 'مهمة طباعة غير صالحة',
  },
  cmdPrinterInterrupted: {
    en: 'Printer connection interrupted',
    ar: 'انقطع الاتصال بالطابعة',
  },
  cmdPrinterList: {
    en: 'Printer list unavailable',
    ar: 'قائمة الطابعات غير متاحة',
  },
  cmdPrinterName: {
    en: 'Select an installed printer',
    ar: 'اختر طابعة مثبّتة',
  },
  cmdPrinterTimeout: {
    en: 'Printer timeout configuration failed',
    ar: 'تعذّر ضبط مهلة الطابعة',
  },
  cmdBridgeUnavailable: {
    en: 'The desktop bridge is unavailable.',
    ar: 'الاتصال بتطبيق سطح المكتب غير متاح.',
  },
});

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A sentence with a placeholder is matched with the placeholder standing for a run of text.
function matcherOf({ en, starts }) {
  const names = [];
  const pattern = en.split(PLACEHOLDER).map((part, index) => {
    if (index % 2 === 1) {
      names.push(part);
      return '(.+?)';
    }
    return escape(part);
  }).join('');
  return { names, pattern: new RegExp(`^${pattern}${starts ? '' : '$'}`) };
}

const MATCHERS = Object.entries(COMMAND_TEXTS).filter(([, entry]) => !entry.own).map(([key, entry]) => ({ key, ...matcherOf(entry) }));

/** The key of a command's sentence, with what it filled in: {key, params}, or null. */
export function commandTextKey(message) {
  if (typeof message !== 'string' || message === '') return null;
  const sentence = message.trim();
  for (const { key, names, pattern } of MATCHERS) {
    const found = pattern.exec(sentence);
    if (found) return { key, params: Object.fromEntries(names.map((name, index) => [name, found[index + 1]])) };
  }
  return null;
}
