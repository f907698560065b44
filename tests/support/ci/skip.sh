# Sourced by the test wrappers. skip_test REASON [ARGS...]: a test that cannot
# run here exits 77, which CTest reports as skipped. Under CI (CI=true) a skip
# is a failure instead: a CI run must not pass while such tests did not run.
# ARGS are the wrapper's own; the test is the command after "--" (or the
# first), past an `env` and its assignments.
skip_test() {
  local reason=$1; shift
  local command=${1:-test} a
  for a in "$@"; do
    if [ "$a" = -- ]; then command=; continue; fi
    [ -z "$command" ] || continue
    case "$a" in env|*=*) continue ;; esac
    command=$a
  done
  command=$(basename "${command:-test}")
  if [ "${CI:-}" = true ]; then
    printf 'not run under CI, where a skip fails: %s: %s\n' "$command" "$reason" >&2
    exit 1
  fi
  printf 'skipped: %s: %s\n' "$command" "$reason" >&2
  exit 77
}
