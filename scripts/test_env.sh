#!/bin/sh
# Runs one test program with its own home, data and log folders, so that
# nothing leaks between tests or into the user's home.
t=$(mktemp -d "${TMPDIR:-/tmp}/gravelrun-test.XXXXXX") || exit 1
mkdir -p "$t/home" "$t/xdg" "$t/data"
# Sanitizer builds: a failed allocation returns none, so the fatal path runs.
export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# TMPDIR too: what the libraries make there (the sound server client's
# runtime folder, say) goes with the folder.
HOME="$t/home" XDG_DATA_HOME="$t/xdg" KV_HOME="$t/data" NORL_LOGFILE="$t/log.txt" GRAVELRUN_TEST_TMP="$t" TMPDIR="$t" "$@"
rc=$?
rm -rf "$t"
exit $rc
