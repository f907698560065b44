// The error and notice texts of the POS core, English and Arabic, with the
// same placeholders in both, and the labels of the server's permissions as
// they read inside errPermissionAction.

/** key -> { en, ar } */
export const ERROR_TEXTS = Object.freeze({
  errPermissionAction: {
    en: "Your account can't {action}. Ask a manager to grant access.",
    ar: "لا يملك حسابك صلاحية {action}. اطلب من المدير منحك الصلاحية.",
  },
  errPermissionGeneric: {
    en: "Your account doesn't have permission for this action. Ask a manager to grant access.",
    ar: "لا يملك حسابك صلاحية تنفيذ هذا الإجراء. اطلب من المدير منحك الصلاحية.",
  },
  errSignInStaff: {
    en: "Sign in with an active staff account.",
    ar: "سجّل الدخول بحساب موظف نشط.",
  },
  errNoLocation: {
    en: "No available location. Ask your administrator to assign you to a branch.",
    ar: "لا يوجد فرع متاح. اطلب من المسؤول تعيينك في أحد الفروع.",
  },
  errSignInRequired: {
    en: "Your session ended. Sign in again; pending sales are kept on this device.",
    ar: "انتهت جلستك. سجّل الدخول مجددًا؛ تبقى المبيعات المعلقة محفوظة على هذا الجهاز.",
  },
  errBusinessUrlRequired: {
    en: "Enter your business URL or app domain.",
    ar: "أدخل رابط نشاطك التجاري أو نطاق التطبيق.",
  },
  errBusinessUrlInvalid: {
    en: "Enter a valid business URL or app domain.",
    ar: "أدخل رابطًا صالحًا لنشاطك التجاري أو نطاقًا صالحًا للتطبيق.",
  },
  errBusinessUrlCredentials: {
    en: "Enter a business URL without embedded credentials.",
    ar: "أدخل رابط نشاطك التجاري دون بيانات اعتماد مضمّنة فيه.",
  },
  errBusinessHttps: {
    en: "Use HTTPS for your business.",
    ar: "استخدم HTTPS لنشاطك التجاري.",
  },
  errConnectionCodeFormat: {
    en: "Enter the 12-digit cashier connection code generated in the app.",
    ar: "أدخل رمز ربط الكاشير المكوّن من 12 رقمًا الذي أُنشئ في التطبيق.",
  },
  errConnectionCodeLegacy: {
    en: "This is an older connection code that no longer works. Get a new code from the app.",
    ar: "هذا رمز ربط قديم لم يعد يعمل. احصل على رمز جديد من التطبيق.",
  },
  errConnectionCodeInvalid: {
    en: "This connection code is invalid, expired or already used. Get a new code from the app.",
    ar: "رمز الربط هذا غير صالح أو منتهي الصلاحية أو سبق استخدامه. احصل على رمز جديد من التطبيق.",
  },
  errDevicePasswordMinimum: {
    en: "The device unlock password must have at least 8 characters.",
    ar: "يجب أن تتكون كلمة مرور فتح الجهاز من 8 أحرف على الأقل.",
  },
  errIdentityChanged: {
    en: "The signed-in identity changed. Reconcile under the original account.",
    ar: "تغيّرت هوية الحساب المسجّل دخوله. أجرِ التسوية باستخدام الحساب الأصلي.",
  },
  errReconnectOriginal: {
    en: "Reconnect with the original staff account.",
    ar: "أعد الاتصال بحساب الموظف الأصلي.",
  },
  errChooseRegister: {
    en: "Choose an active cash register from this branch.",
    ar: "اختر صندوقًا نشطًا من هذا الفرع.",
  },
  errAddItem: {
    en: "Add an item first.",
    ar: "أضف صنفًا أولاً.",
  },
  errChooseRegisterCheckout: {
    en: "Choose this terminal’s cash register before checkout.",
    ar: "اختر صندوق هذا الجهاز قبل إتمام البيع.",
  },
  errStartShift: {
    en: "Start your cash shift before checkout.",
    ar: "ابدأ ورديتك النقدية قبل إتمام البيع.",
  },
  errOfflinePermission: {
    en: "Offline sale permission is unavailable. Reconnect with an authorized cashier.",
    ar: "صلاحية البيع دون اتصال غير متاحة. أعد الاتصال بحساب كاشير مخوّل.",
  },
  errConfirmTotal: {
    en: "Confirm the total before taking payment.",
    ar: "أكّد الإجمالي قبل تحصيل الدفع.",
  },
  errConfirmTotalAgain: {
    en: "The earlier payment attempt was refused. Confirm the total again before retrying.",
    ar: "رُفضت محاولة الدفع السابقة. أكّد الإجمالي مرة أخرى قبل إعادة المحاولة.",
  },
  errCartSubmitted: {
    en: "This cart already has a submitted checkout. Reconcile it in Pending operations before taking payment again.",
    ar: "أُرسلت عملية دفع لهذه السلة من قبل. أجرِ تسويتها في العمليات المعلقة قبل تحصيل الدفع مرة أخرى.",
  },
  errReconnectBeforePayment: {
    en: "Reconnect before payment. Hold this cart to keep it safely on this device.",
    ar: "أعد الاتصال قبل الدفع. علّق هذه السلة لتبقى محفوظة بأمان على هذا الجهاز.",
  },
  errReconcileBeforeHold: {
    en: "Reconcile the pending checkout before holding or switching this cart.",
    ar: "أجرِ تسوية عملية الدفع المعلقة قبل تعليق هذه السلة أو التبديل إلى غيرها.",
  },
  errRefreshTotal: {
    en: "Refresh the total before taking payment.",
    ar: "حدّث الإجمالي قبل تحصيل الدفع.",
  },
  errTotalExpired: {
    en: "The total expired. Refresh it before taking payment.",
    ar: "انتهت صلاحية الإجمالي. حدّثه قبل تحصيل الدفع.",
  },
  errInvalidPayment: {
    en: "Enter a valid payment amount.",
    ar: "أدخل مبلغ دفع صالحًا.",
  },
  errPaymentsMustEqual: {
    en: "Payments must equal the confirmed total.",
    ar: "يجب أن تساوي المدفوعات الإجمالي المؤكَّد.",
  },
  errManualReconciliation: {
    en: "This operation needs manual reconciliation. Do not create a replacement payment.",
    ar: "تحتاج هذه العملية إلى تسوية يدوية. لا تُنشئ دفعة بديلة.",
  },
  errCheckoutRejected: {
    en: "The server refused this payment. Nothing was recorded; correct the sale and try again.",
    ar: "رفض الخادم هذه الدفعة. لم يُسجَّل شيء؛ صحّح البيع وحاول مرة أخرى.",
  },
  errRejectedMoneyCollected: {
    en: "The server refused this sale after a card or bank payment was entered. Check the terminal or bank and refund the customer if money was collected.",
    ar: "رفض الخادم هذا البيع بعد إدخال دفعة بالبطاقة أو بتحويل بنكي. راجع جهاز الدفع أو البنك وأعد المبلغ إلى العميل إن كان قد حُصِّل.",
  },
  errConnectedAccountRequired: {
    en: "This workflow requires a connected staff account.",
    ar: "يتطلب هذا الإجراء حساب موظف متصلاً.",
  },
  errReconnectBeforeWrite: {
    en: "Reconnect before changing a business record.",
    ar: "أعد الاتصال قبل تعديل أي سجل من سجلات النشاط التجاري.",
  },
  errReconcileEarlier: {
    en: "Reconcile the earlier operation in Pending operations before submitting another.",
    ar: "أجرِ تسوية العملية السابقة في العمليات المعلقة قبل إرسال عملية أخرى.",
  },
  errOriginalContext: {
    en: "Reconnect and select the original business, operator and register before syncing.",
    ar: "أعد الاتصال واختر النشاط التجاري والموظف والصندوق الأصليين قبل المزامنة.",
  },
  errOfflineManual: {
    en: "This offline sale needs manual reconciliation.",
    ar: "يحتاج هذا البيع دون اتصال إلى تسوية يدوية.",
  },
  errOfflineCashOnly: {
    en: "Only physical cash can be recorded offline.",
    ar: "لا يمكن تسجيل سوى النقد الفعلي دون اتصال.",
  },
  errOfflineCashMustEqual: {
    en: "Cash must equal the recorded offline total.",
    ar: "يجب أن يساوي النقد الإجمالي المسجّل دون اتصال.",
  },
  errPriceDiffers: {
    en: "Server pricing differs from the cash recorded offline. Review and record any cash adjustment before syncing.",
    ar: "تختلف أسعار الخادم عن النقد المسجّل دون اتصال. راجعها وسجّل أي تسوية نقدية قبل المزامنة.",
  },
  errApprovalReason: {
    en: "Enter the reason for the price change.",
    ar: "أدخل سبب تغيير السعر.",
  },
  errCashAdjustmentMismatch: {
    en: "The cash adjustment must match the freshly checked server total. Review again.",
    ar: "يجب أن تطابق التسوية النقدية إجمالي الخادم الذي تم التحقق منه للتو. راجعها مرة أخرى.",
  },
  errPriceChangedAgain: {
    en: "The server total changed again during review. Check the new total and the cash adjustment.",
    ar: "تغيّر إجمالي الخادم مرة أخرى أثناء المراجعة. تحقّق من الإجمالي الجديد ومن التسوية النقدية.",
  },
  errOfflineSyncRefused: {
    en: "The server refused this offline cash sale. Its cash is in the drawer: reconcile it before closing the register.",
    ar: "رفض الخادم هذا البيع النقدي دون اتصال. نقده موجود في الدرج: أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errOFFLINE_PERIOD_CLOSED: {
    en: "The accounting period for this offline sale is closed. Its cash is in the drawer: reconcile it with your accountant before closing the register.",
    ar: "الفترة المحاسبية لهذا البيع دون اتصال مغلقة. نقده موجود في الدرج: أجرِ تسويته مع محاسبك قبل إغلاق الصندوق.",
  },
  errOFFLINE_SESSION_MISMATCH: {
    en: "The cash session recorded with this offline sale does not belong to this register. Reconcile it before closing the register.",
    ar: "الجلسة النقدية المسجّلة مع هذا البيع دون اتصال لا تخص هذا الصندوق. أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errOFFLINE_WINDOW_EXCEEDED: {
    en: "This offline sale was made more than 12 hours after the register was last verified online. Reconcile it before closing the register.",
    ar: "تم هذا البيع دون اتصال بعد أكثر من 12 ساعة من آخر تحقق من الصندوق عبر الإنترنت. أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errOFFLINE_SALE_TOO_OLD: {
    en: "This offline sale is too old for the server to record automatically. Reconcile it before closing the register.",
    ar: "هذا البيع دون اتصال أقدم من أن يسجّله الخادم تلقائيًا. أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errOFFLINE_SALE_IN_FUTURE: {
    en: "This offline sale is dated in the future. Check the device date and time, then reconcile it before closing the register.",
    ar: "تاريخ هذا البيع دون اتصال في المستقبل. تحقّق من تاريخ الجهاز ووقته، ثم أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errCASH_SESSION: {
    en: "The server could not book this offline sale to its cash session. Reconcile it before closing the register.",
    ar: "تعذّر على الخادم قيد هذا البيع دون اتصال في جلسته النقدية. أجرِ تسويته قبل إغلاق الصندوق.",
  },
  noticeSaleFoundOnServer: {
    en: "Sale {number} was found on the server; the pending operation is resolved.",
    ar: "عُثر على البيع {number} على الخادم؛ تمت تسوية العملية المعلقة.",
  },
  errOfflineUnquotable: {
    en: "This offline sale can no longer be priced by the server. Reconcile it before closing the register.",
    ar: "لم يعد بإمكان الخادم تسعير هذا البيع دون اتصال. أجرِ تسويته قبل إغلاق الصندوق.",
  },
  errCancelOffline: {
    en: "Only an unsubmitted offline sale can be cancelled, with a recorded reason after returning its cash.",
    ar: "لا يمكن إلغاء إلا البيع دون اتصال الذي لم يُرسل بعد، مع تسجيل السبب بعد إعادة نقده.",
  },
  errSyncFailures: {
    en: "{count} pending sale(s) could not be synchronized. Check Pending operations.",
    ar: "تعذّرت مزامنة {count} من المبيعات المعلقة. راجع العمليات المعلقة.",
  },
  errJobBusy: {
    en: "This operation is being synchronized. Wait for it to finish.",
    ar: "تجري مزامنة هذه العملية الآن. انتظر حتى تنتهي.",
  },
  errJobChanged: {
    en: "This operation changed while it was being synchronized. Review it again.",
    ar: "تغيّرت هذه العملية أثناء مزامنتها. راجعها مرة أخرى.",
  },
  errJobNotFound: {
    en: "This operation is no longer on this device.",
    ar: "لم تعد هذه العملية موجودة على هذا الجهاز.",
  },
  errNotReconcilable: {
    en: "This operation cannot be reconciled in its current state.",
    ar: "لا يمكن تسوية هذه العملية في حالتها الحالية.",
  },
  errReconcileOutcome: {
    en: "Choose whether the server recorded this operation.",
    ar: "اختر ما إذا كان الخادم قد سجّل هذه العملية.",
  },
  errReconcileReason: {
    en: "Enter how you verified the outcome (at least 3 characters).",
    ar: "أدخل كيف تحققت من النتيجة (3 أحرف على الأقل).",
  },
  offlineClockRollback: {
    en: "The device clock moved backwards. Correct the date and time, then reconnect.",
    ar: "رجعت ساعة الجهاز إلى الوراء. صحّح التاريخ والوقت، ثم أعد الاتصال.",
  },
  offlineRenewAuthorization: {
    en: "Reconnect to renew offline authorization.",
    ar: "أعد الاتصال لتجديد تفويض البيع دون اتصال.",
  },
  offlineProfileUnavailable: {
    en: "Offline sales are unavailable for this POS profile.",
    ar: "البيع دون اتصال غير متاح لملف نقطة البيع هذا.",
  },
  offlineSessionRequired: {
    en: "Open this register online before recording offline cash.",
    ar: "افتح هذا الصندوق عبر الإنترنت قبل تسجيل النقد دون اتصال.",
  },
  offlineSelectRegister: {
    en: "Select a register and add items.",
    ar: "اختر صندوقًا وأضف أصنافًا.",
  },
  offlineRestaurantOnline: {
    en: "Existing checks, dine-in and delivery require an online server decision.",
    ar: "تتطلب الفواتير القائمة والطلبات داخل المطعم والتوصيل قرارًا من الخادم عبر الإنترنت.",
  },
  offlineProductsOnly: {
    en: "Offline sales currently support catalogue products; services, memberships, combos and stored value require online validation.",
    ar: "يدعم البيع دون اتصال حاليًا منتجات الكتالوج فقط؛ أما الخدمات والعضويات والوجبات المجمّعة والقيمة المخزّنة فتتطلب تحققًا عبر الإنترنت.",
  },
  offlineDiscountsOnline: {
    en: "Discounts, coupons and tips require online validation.",
    ar: "تتطلب الخصومات والقسائم والإكراميات تحققًا عبر الإنترنت.",
  },
  offlineInvalidPricing: {
    en: "Cached item pricing is invalid. Reconnect to refresh it.",
    ar: "أسعار الأصناف المحفوظة غير صالحة. أعد الاتصال لتحديثها.",
  },
  errPrepareOffline: {
    en: "Connect, select this register and open its cash session before preparing offline sales.",
    ar: "اتصل واختر هذا الصندوق وافتح جلسته النقدية قبل تجهيز البيع دون اتصال.",
  },
  errHoldBeforePrepare: {
    en: "Hold or finish the current cart before preparing offline data.",
    ar: "علّق السلة الحالية أو أكملها قبل تجهيز بيانات العمل دون اتصال.",
  },
  errBranchUnavailable: {
    en: "This branch is no longer available to your account.",
    ar: "لم يعد هذا الفرع متاحًا لحسابك.",
  },
  errOfflineProfileRequired: {
    en: "An open register and an offline-enabled POS profile are required.",
    ar: "يلزم صندوق مفتوح وملف نقطة بيع يدعم العمل دون اتصال.",
  },
  errCatalogueLimit: {
    en: "This catalogue exceeds the current offline preparation limit. Keep checkout online until it is fully prepared.",
    ar: "يتجاوز هذا الكتالوج الحد الحالي للتجهيز دون اتصال. أبقِ الدفع عبر الإنترنت حتى يكتمل تجهيزه.",
  },
  noticeOfflineRestored: {
    en: "Offline register restored. Cash sales will remain pending until server reconciliation.",
    ar: "استُعيد الصندوق للعمل دون اتصال. ستبقى المبيعات النقدية معلقة حتى تسويتها مع الخادم.",
  },
  noticeCachedCatalogue: {
    en: "Using cached catalogue from {time}. Reconnect before confirming payment.",
    ar: "يُستخدم الكتالوج المحفوظ في {time}. أعد الاتصال قبل تأكيد الدفع.",
  },
  noticeRecoveredSale: {
    en: "Recovered completed sale {number}.",
    ar: "استُعيد البيع المكتمل {number}.",
  },
  noticeReceiptFailed: {
    en: "Sale completed. Receipt retrieval failed; use Sales to retrieve it without charging again.",
    ar: "اكتمل البيع. تعذّر جلب الإيصال؛ استخدم المبيعات لجلبه دون تحصيل المبلغ مرة أخرى.",
  },
  noticeIncompleteCheckout: {
    en: "The server returned an incomplete checkout. Reconcile this operation before another payment.",
    ar: "أعاد الخادم عملية دفع غير مكتملة. أجرِ تسوية هذه العملية قبل أي دفعة أخرى.",
  },
  noticeOfflinePrepared: {
    en: "Offline register prepared with {count} products. Cash-only authorization expires in 12 hours.",
    ar: "جُهّز الصندوق للعمل دون اتصال بعدد {count} من المنتجات. ينتهي تفويض البيع النقدي فقط بعد 12 ساعة.",
  },
  noticeJobReconciled: {
    en: "Operation reconciled and recorded.",
    ar: "تمت تسوية العملية وتسجيلها.",
  },
  vaultSaveWarning: {
    en: "Signed in, but this device could not save the protected connection. You may need a new connection code after restarting the app.",
    ar: "تم تسجيل الدخول، لكن تعذّر على هذا الجهاز حفظ الاتصال المحمي. قد تحتاج إلى رمز ربط جديد بعد إعادة تشغيل التطبيق.",
  },
  statusNEEDS_RECONCILIATION: {
    en: "Needs reconciliation",
    ar: "تحتاج إلى تسوية",
  },
  statusRESOLVED: {
    en: "Resolved",
    ar: "تمت التسوية",
  },
  moneyMayBeCollected: {
    en: "Money may have been collected for this refused sale",
    ar: "ربما حُصِّلت أموال مقابل هذا البيع المرفوض",
  },
  pendingFromOtherCashiers: {
    en: "Pending from other cashiers",
    ar: "معلقة لدى كاشيرين آخرين",
  },
});

/** permission -> { en, ar } */
export const PERMISSION_LABELS = Object.freeze({
  'catalogue:view': { en: "view the catalogue", ar: "عرض الكتالوج" },
  'sales:view': { en: "view sales and receipts", ar: "عرض المبيعات والإيصالات" },
  'sales:create': { en: "make sales", ar: "تسجيل المبيعات" },
  'sales:refund': { en: "refund sales", ar: "استرداد المبيعات" },
  'clients:view': { en: "view customers", ar: "عرض العملاء" },
  'clients:create': { en: "add customers", ar: "إضافة العملاء" },
  'cashRegister:manage': { en: "manage the cash register", ar: "إدارة الصندوق" },
  'cashRegister:devices:manage': { en: "manage registers", ar: "إدارة أجهزة الصندوق" },
  'restaurantOps:view': { en: "view restaurant orders", ar: "عرض طلبات المطعم" },
  'restaurantOps:tables:view': { en: "view tables", ar: "عرض الطاولات" },
  'restaurantOps:orders:create': { en: "take orders", ar: "تسجيل الطلبات" },
  'restaurantOps:orders:settle': { en: "take payment for orders", ar: "تحصيل قيمة الطلبات" },
  'restaurantOps:orders:void': { en: "void orders", ar: "إلغاء الطلبات" },
  'restaurantOps:orders:transfer': { en: "transfer orders", ar: "نقل الطلبات" },
  'restaurantOps:businessDay:close': { en: "close the business day", ar: "إغلاق يوم العمل" },
  'catalogue': { en: "use the catalogue", ar: "استخدام الكتالوج" },
  'sales': { en: "work with sales", ar: "التعامل مع المبيعات" },
  'clients': { en: "work with customers", ar: "التعامل مع العملاء" },
  'cashRegister': { en: "use the cash register", ar: "استخدام الصندوق" },
  'restaurantOps': { en: "work with restaurant orders", ar: "التعامل مع طلبات المطعم" },
  'giftCards': { en: "work with gift cards", ar: "التعامل مع بطاقات الهدايا" },
  'inventory': { en: "view stock", ar: "عرض المخزون" },
});
