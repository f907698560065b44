// The page's view of the server session: the business origin it belongs to
// (the native side keeps its own copy) and whether the server has confirmed
// it since the last sign-in or unlock.

const state = { serverBase: null, sessionLive: false };

export const clientState = Object.freeze({
  get serverBase() {
    return state.serverBase;
  },
  get sessionLive() {
    return state.sessionLive;
  },
});

export function setServerBase(origin) {
  state.serverBase = origin;
}

export function setSessionLive(live) {
  state.sessionLive = live;
}

/** Back to the state of a fresh start. */
export function resetClientState() {
  state.serverBase = null;
  state.sessionLive = false;
}
