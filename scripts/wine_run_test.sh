#!/usr/bin/env bash
# Runs one of the build's Qt Test programs under Wine, as CTest's emulator of the Windows build.
# Wine hands a console program's own output to nobody here, so the program writes its results into
# a file (Qt Test's -o), which is printed afterwards for CTest to show.
set -u
results="$(mktemp --suffix=.txt)"
rc=0
wine "$@" -o "Z:${results//\//\\},txt" || rc=$?
cat "$results" 2>/dev/null
rm -f "$results"
exit $rc
