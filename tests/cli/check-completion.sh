#!/bin/bash
# check-completion.sh GENERATOR FILE: the shipped completion FILE is what GENERATOR writes from the
# command table, and it offers what a user expects at a few typical places.

generator=$1 file=$2
if ! "$generator" | cmp -s - "$file"; then
  echo "$file differs from the command table's completion; run the cli-completion target"
  exit 1
fi
source "$file"
shopt -s extglob
offer() {
  COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=()
  _hdmi_matrix
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
fail=0
expect() {  # expect "WANTED" WORDS...
  local want=$1; shift
  local got; got=$(offer hdmi-matrix "$@")
  if [[ $got != "$want" ]]; then echo "after '$*': offered '$got', wanted '$want'"; fail=1; fi
}
expect "arc beep edid factory-reset firmware help monitor netconfig output reset route search send status " ""
expect "A B " route ""
expect "1 2 3 4 " route A ""
expect "off on " --json arc B ""
expect "off on " --timeout 3 beep ""
expect "A B " --interface 10.0.0.1 output ""
expect "check copy list set status upload " edid ""
expect "1 2 3 4 all " edid set ""
expect "1 2 3 4 all " edid copy A ""
expect "upgrade " firmware ""
expect "arc beep edid factory-reset firmware help json monitor netconfig output reset route search send status " help ""
expect "--timeout --trace " --t
expect "" send ""
exit $fail
