#!/bin/sh
# check-man-page.sh PROGRAM PAGE
# Fails when an option that PROGRAM --help shows is missing from the manual page PAGE, or when
# PAGE lists an option (an item of an option list) that --help does not show.
set -eu
program=$1 page=$2
help=$("$program" --help) || { echo "$program --help failed"; exit 1; }
text=$(sed 's/\\-/-/g' "$page")
options() { grep -oE '(^|[][ ,])--?[a-z][a-z-]*' | sed 's/^[][ ,]//' | sort -u; }

missing=""
for option in $(printf '%s\n' "$help" | options); do
  printf '%s\n' "$text" | grep -qF -e "$option" || missing="$missing $option"
done
# Option items: the line after each .TP, when it starts with an option.
unknown=""
items=$(printf '%s\n' "$text" | awk 'prev == ".TP" && /^\.[BIR]+ +-/ { print } { prev = $0 }')
for option in $(printf '%s\n' "$items" | sed 's/^\.[BIR]*//' | options); do
  # Every program takes -h and --help, whether its help names them or not.
  case $option in -h | --help) continue ;; esac
  printf '%s\n' "$help" | options | grep -qxF -e "$option" || unknown="$unknown $option"
done
if [ -n "$missing$unknown" ]; then
  echo "$page: not documented:${missing:- none}; not in --help:${unknown:- none}"
  exit 1
fi
echo "$page: all $(printf '%s\n' "$help" | options | wc -l) options of --help are documented"
