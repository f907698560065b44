// Whether the business can be reached: `online` is the app's belief, which
// the engine's network events and the server's silence take away and only an
// answer of `/me` gives back.
import { isUnanswered } from '../core/errors.js';
import { posState } from './pos-state.js';

let offlineReports = 0;

/** The server is out of reach: a total confirmed online no longer holds. */
export function goOffline() {
  offlineReports += 1;
  posState.online = false;
  posState.quote = null;
}

/** A call that got no answer takes the app offline; answers whether it did. */
export function offlineWhenUnanswered(failure) {
  if (!isUnanswered(failure)) return false;
  goOffline();
  return true;
}

/**
 * A mark to hold against a later one: a reconnect whose `/me` was on its way
 * while the app was reported offline again does not overrule that report.
 */
export const offlineMark = () => offlineReports;
