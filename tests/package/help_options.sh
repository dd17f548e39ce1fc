# Sourced: help_options CLI prints each option that `CLI --help` lists, one a line
# ("-h,--help" gives two), and fails when it finds none.
help_options() {
  local found
  found=$("$1" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | sed 's/=.*//')
  [[ $found == *--help* ]] || { echo "no options in $1 --help" >&2; return 1; }
  printf '%s\n' "$found"
}
