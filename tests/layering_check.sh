#!/usr/bin/env bash
# Keeps the layers apart: base -> platform -> shell -> the application.
# A lower layer never includes a higher one, and only shell/gtk sees GTK or WebKit.
set -u
cd "$(dirname "$0")/.."
status=0
check() { # check <folder> <forbidden include prefix regex>
  local hits
  [ -d "$1" ] || return 0
  hits=$(grep -rnE "^\s*#\s*include\s*[<\"]($2)" "$1" --include='*.h' --include='*.cc' --include='*.cpp' || true)
  if [ -n "$hits" ]; then
    printf 'layering: %s must not include %s\n%s\n' "$1" "$2" "$hits"
    status=1
  fi
}
app='src/|pos/|plugins/|config/'
check base "platform/|shell/|$app"
check platform "shell/|$app"
check shell "$app"
for dir in base platform src pos plugins config; do
  check "$dir" 'gtk/|webkit2/|webkit/|gdk/'
done
for f in $(find shell -path shell/gtk -prune -o \( -name '*.h' -o -name '*.cc' \) -print 2>/dev/null); do
  if grep -qE '^\s*#\s*include\s*[<"](gtk/|webkit2/|gdk/)' "$f"; then
    echo "layering: $f includes GTK or WebKit outside shell/gtk"; status=1
  fi
done
exit $status
