#!/usr/bin/env bash
# The bash completion of quorvane-cli: every option of `quorvane-cli --help` is offered,
# and values and file names are completed where they go.
#   completion_test.sh QUORVANE_CLI COMPLETION_FILE
set -euo pipefail
source "$(dirname "$0")/help_options.sh"
cli=$(realpath "$1")
completion=$(realpath "$2")

# bash-completion's own helpers, which the file uses as every completion in Debian does.
source /usr/share/bash-completion/bash_completion
source "$completion"
set +u # the helpers read variables they may not have set

# Prints the sorted offers for a command line whose last word is being typed.
offers() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quorvane_cli quorvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

status=0
expect() {
  local got
  got=$(offers "$1")
  if [ "$got" != "$2" ]; then
    echo "'$1': offered '$got', expected '$2'" >&2
    status=1
  fi
}

all=" $(offers 'quorvane-cli -') "
while read -r option; do
  [[ $all == *" $option "* ]] || { echo "the completion does not offer $option" >&2; status=1; }
done < <(help_options "$cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir takes
touch take.wav TAKE2.WAV notes.txt

# An option's value is no SOURCE or DEST: after it and one SOURCE comes DEST, any file.
# With --out-dir every word is a SOURCE.
while read -r option; do
  if [ "$option" = --out-dir ]; then
    expect "quorvane-cli $option takes take.wav " 'TAKE2.WAV take.wav takes'
  else
    expect "quorvane-cli $option x take.wav " 'TAKE2.WAV notes.txt take.wav takes'
  fi
done < <(help_valued_options "$cli")

expect 'quorvane-cli ' 'TAKE2.WAV take.wav takes'
expect 'quorvane-cli --quiet t' 'take.wav takes'
expect 'quorvane-cli take.wav ' 'TAKE2.WAV notes.txt take.wav takes'
expect 'quorvane-cli --buffer-size 10000 take.wav n' 'notes.txt'
expect 'quorvane-cli take.wav rescued.wav ' ''
expect 'quorvane-cli --buffer-size ' '10000 614400'
expect 'quorvane-cli --buffer-size=6' '614400'
expect 'quorvane-cli --js' '--json'
expect 'quorvane-cli --out-dir ' 'takes'
expect 'quorvane-cli --out-dir takes take.wav ' 'TAKE2.WAV take.wav takes'
expect 'quorvane-cli take.wav --out-dir takes TAKE2.WAV ' 'TAKE2.WAV take.wav takes'
expect 'quorvane-cli --jobs ' '1 2 4 8'
expect 'quorvane-cli --deep --like ' 'TAKE2.WAV take.wav takes'
# The dialog takes a .wav in any case of its extension, and so does the completion.
touch Take3.wAv
expect 'quorvane-cli Take' 'Take3.wAv'
expect 'quorvane-cli --deep --like Take' 'Take3.wAv'
exit $status
