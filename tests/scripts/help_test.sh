#!/usr/bin/env bash
# scripts/run.sh --help and scripts/test.sh --help print their usage and touch nothing: the
# package tools and the build tools they would run are stand-ins here that leave a mark.
set -euo pipefail
top=$1
stubs=$(mktemp -d)
trap 'rm -rf -- "$stubs"' EXIT
for tool in apt-get sudo dpkg-query cmake ninja ctest Xvfb nginx; do
  printf '#!/bin/sh\necho "$0 $*" >>"%s/ran"\nexit 1\n' "$stubs" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
status=0
for script in run.sh test.sh; do
  out=$(PATH="$stubs:$PATH" "$top/scripts/$script" --help) || { echo "$script --help failed"; status=1; }
  case "$out" in
    *"--help"*) ;;
    *) echo "$script --help printed no usage: $out"; status=1 ;;
  esac
done
if [ -e "$stubs/ran" ]; then
  echo "--help ran tools:"
  cat "$stubs/ran"
  status=1
fi
exit $status
