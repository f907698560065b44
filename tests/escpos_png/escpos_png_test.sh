#!/usr/bin/env bash
# escpos_png_test.sh ESCPOS_PNG FIXTURES: draws jobs and checks what comes out.
set -euo pipefail
tool=$1 fixtures=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() { printf 'FAIL: %s\n' "$*" >&2; failed=1; }

# expect_drawn NAME JOB "WIDTH HEIGHT" [--width DOTS]: drawn at that size, as a PNG.
expect_drawn() {
  local name=$1 job=$2 size=$3; shift 3
  local said
  if ! said=$("$tool" "$job" "$work/$name.png" "$@"); then fail "$name was not drawn"; return; fi
  [ "$said" = "$size" ] || fail "$name drawn at $said, not $size"
  [ "$(head -c 8 "$work/$name.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$name is not a PNG"
}

# The fixtures: stripes of the paper's width (48 or 72 bytes a row), then the
# receipt end, a feed of four 30-dot lines and the cut.
rows() { # rows FIXTURE: the dot rows of its raster images
  od -An -tu1 -v "$1" | tr -s ' \n' '\n' | sed '/^$/d' | awk '
    { b[n++] = $1 }
    END { i = 2; while (i + 7 < n && b[i] == 29 && b[i+1] == 118) { w = b[i+4] + 256*b[i+5]; h = b[i+6] + 256*b[i+7]; t += h; i += 8 + w*h } print t }'
}
for width in 80mm:576 58mm:384; do
  name=${width%%:*} dots=${width##*:}
  expect_drawn "receipt-$name" "$fixtures/receipt-$name.bin" "$dots $(($(rows "$fixtures/receipt-$name.bin") + 120))" --width "$dots"
done

# The POS's test page: three text lines of 30 dots and a feed of four lines.
printf '\x1b@Tavrenhold POS\nPrinter test\n1234567890\n\x1bd\x04\x1dVB\x00' >"$work/test-page.bin"
expect_drawn test-page "$work/test-page.bin" "576 210"

# A raster image whose rows stop short is refused, with nothing drawn.
printf '\x1b@\x1dv0\x00\x02\x00\x04\x00\xff\xff' >"$work/short.bin"
if "$tool" "$work/short.bin" "$work/short.png" 2>/dev/null; then fail "a job cut short was drawn"; fi
[ ! -e "$work/short.png" ] || fail "a job cut short left a picture"

exit "$failed"
