# Sourced: help_options CLI prints each option that `CLI --help` lists, one a line
# ("-h,--help" gives two), and fails when it finds none. help_valued_options CLI prints
# those of them that take a value (the help names it after a single space).
help_options() {
  local found
  found=$("$1" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sed 's/=.*//')
  [[ $found == *--help* ]] || { echo "no options in $1 --help" >&2; return 1; }
  printf '%s\n' "$found"
}

help_valued_options() {
  "$1" --help | sed -n 's/^  \(--[a-z-]*\) [^ ].*/\1/p'
}
