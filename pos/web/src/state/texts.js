// Texts raised by the state layer that the error table does not carry yet.
export const STATE_TEXTS = {
  errScopeNotLoaded: [
    "This register's saved data could not be loaded. Choose the register again.",
    'تعذّر تحميل البيانات المحفوظة لهذا الصندوق. اختر الصندوق مرة أخرى.',
  ],
  noticeOfflineUnavailable: [
    'Offline selling is unavailable on this register: its offline data could not be saved.',
    'البيع دون اتصال غير متاح على هذا الصندوق: تعذّر حفظ بياناته للعمل دون اتصال.',
  ],
  errCatalogueUnavailable: [
    'No catalogue is saved on this register for offline use. Reconnect to load it.',
    'لا يوجد كتالوج محفوظ على هذا الصندوق للعمل دون اتصال. أعد الاتصال لتحميله.',
  ],
  offlineSavedNotice: [
    'Offline cash sale {receipt} saved on this device. It will be sent to the server when the connection returns.',
    'حُفظ البيع النقدي دون اتصال {receipt} على هذا الجهاز، وسيُرسل إلى الخادم عند عودة الاتصال.',
  ],
};
