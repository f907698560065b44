// Texts raised by the state layer that the error table does not carry; they
// live in the interface tables with the screens' texts.
import { INTERFACE_TEXTS, OWN_TEXTS } from '../texts/interface-texts.js';

export const STATE_TEXTS = Object.freeze({
  errScopeNotLoaded: OWN_TEXTS.errScopeNotLoaded,
  noticeOfflineUnavailable: OWN_TEXTS.noticeOfflineUnavailable,
  errCatalogueUnavailable: OWN_TEXTS.errCatalogueUnavailable,
  noticeStoreSalvaged: OWN_TEXTS.noticeStoreSalvaged,
  noticeQuoteOffline: OWN_TEXTS.noticeQuoteOffline,
  offlineSavedNotice: INTERFACE_TEXTS.offlineSavedNotice,
});
