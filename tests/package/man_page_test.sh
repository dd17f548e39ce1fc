#!/usr/bin/env bash
# The manual pages: each option of `quorvane-cli --help` is a term of quorvane-cli(1)'s
# OPTIONS, and no page makes `man --warnings` say anything.
#   man_page_test.sh QUORVANE_CLI MAN_DIR
set -euo pipefail
source "$(dirname "$0")/help_options.sh"
cli=$1
man_dir=$2
export LC_ALL=C.UTF-8 MANWIDTH=80
status=0

pages=("$man_dir"/*.1)
[ -e "${pages[0]}" ] || { echo "no manual pages in $man_dir" >&2; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$(basename "$page"): $warnings" >&2
    status=1
  fi
done

# A line wide enough that no term is broken; a term is indented 7 columns, as man sets it.
terms=$(MANWIDTH=1000 man -l "$man_dir/quorvane-cli.1" | sed -n '/^OPTIONS$/,/^[A-Z]/p' |
  grep -E '^ {7}-' || true)
while read -r option; do
  if ! grep -qE -- "^ {7}(.*[ ,])?$option([ ,]|\$)" <<<"$terms"; then
    echo "quorvane-cli(1) does not describe $option under OPTIONS" >&2
    status=1
  fi
done < <(help_options "$cli")
exit $status
