#!/usr/bin/env bash
# Runs one of the build's Qt Test programs under Wine, as CTest's emulator of the Windows build.
# Wine hands a console program's own output to nobody here, so the program writes its results into
# a file (Qt Test's -o), which is printed afterwards for CTest to show, with what Wine itself said.
# Wine's output goes to a file too: a Wine service started on the way inherits it, and would hold
# CTest's pipe open long after the test has ended.
set -u
results="$(mktemp --suffix=.txt)"
wine_output="$(mktemp)"
rc=0
wine "$@" -o "Z:${results//\//\\},txt" </dev/null >"$wine_output" 2>&1 || rc=$?
cat "$results" 2>/dev/null
grep -v -e '^$' "$wine_output" >&2
rm -f "$results" "$wine_output"
exit $rc
