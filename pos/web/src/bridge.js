// The page's one way to the native side. Every module that needs a command
// goes through `invoke`; tests replace the bridge with `setBridge`.

let bridge = null;

function shellInvoke() {
  const shell = globalThis.__TAVRENHOLD_SHELL__;
  const invoke = shell && shell.core && shell.core.invoke;
  if (typeof invoke !== 'function') {
    throw new Error('The desktop bridge is unavailable.');
  }
  return invoke;
}

/** Calls a native command by name with an object of named arguments. */
export function invoke(command, args = {}) {
  const call = bridge ?? shellInvoke();
  return call(command, args);
}

/** Replaces the bridge (tests), or restores the shell's with null. */
export function setBridge(fn) {
  bridge = fn;
}
