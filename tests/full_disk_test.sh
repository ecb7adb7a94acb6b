#!/usr/bin/env bash
# quarn_run and quarn_dump on a full disk, under Wine: a small tmpfs, where a
# page of a sparse channel file that no writer could allocate faults when it
# is read, and where no file can grow. Mounted for the test where the
# machine lets it (root, mounts allowed); skipped (77) elsewhere.
#   full_disk_test.sh BIN_DIR
set -u
bin=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run=$here/../scripts/wine-run
mnt=$(mktemp -d /tmp/quarn-full-XXXXXX)
out=$(mktemp -d /tmp/quarn-full-out-XXXXXX)
cleanup() {
  umount "$mnt" 2>/dev/null
  rmdir "$mnt"
  rm -rf "$out"
}
trap cleanup EXIT
if ! mount -t tmpfs -o size=64k quarn-full "$mnt" 2>/dev/null; then
  echo "skipped: no tmpfs can be mounted here"
  exit 77
fi
winpath() { echo "Z:${1//\//\\}"; }
# Leaves `free` bytes of the 64 KiB free.
fill() {
  rm -f "$mnt"/*
  head -c $((65536 - $1)) /dev/zero >"$mnt/fill" 2>/dev/null
}
passed=0 failed=0
check() {  # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
has() { grep -q -- "$2" "$1"; }
probe=$(winpath "$bin/quarn_probe.exe")

# The channel on the full disk: its writers run out of pages, and its readers
# meet the pages they never got. The listing says so, the rest is listed,
# the manifest is incomplete, the task's exit code is kept.
fill 16384
"$run" "$bin/quarn_run.exe" --channel "$(winpath "$mnt/ch")" -o "$(winpath "$out/list.txt")" \
  --manifest "$(winpath "$out/m.json")" -- cmd /c "$probe threads 1 2000 $(winpath "$out/x") T & exit 3" \
  >"$out/stdout" 2>"$out/stderr"
code=$?
check "the task's exit code is kept ($code)" test "$code" = 3
check "the listing names the unreadable part" has "$out/list.txt" "could not be read at offset .*: disk full"
check "the readable records are listed" has "$out/list.txt" "^ *[0-9]*  Read "
check "the summary counts the damage" has "$out/list.txt" "damaged [1-9]"
check "the manifest is incomplete" has "$out/m.json" '"complete": false'
check "the manifest has the damaged gap" has "$out/m.json" '"gap": "damaged"'
check "a warning says so" has "$out/stderr" "damaged entries"
check "no crash dump" bash -c "! grep -q 'Unhandled' '$out/stderr' '$out/stdout'"
"$run" "$bin/quarn_dump.exe" "$(winpath "$mnt/ch")" >"$out/dump.txt" 2>"$out/dump.err"
check "quarn_dump reads the channel ($?)" has "$out/dump.txt" "could not be read at offset .*: disk full"
"$run" "$bin/quarn_dump.exe" --json "$(winpath "$mnt/ch")" >"$out/dump.json" 2>&1
check "quarn_dump --json names the stretch" has "$out/dump.json" '"last_slot":[0-9]*,"damaged":"the channel file could not be read at offset [0-9]*: disk full","entry":null'

# A kept channel that cannot be made on the full disk is not left half-made.
fill 0
"$run" "$bin/quarn_run.exe" --channel "$(winpath "$mnt/ch2")" -- "$probe" exit 0 >"$out/stdout" 2>"$out/stderr"
code=$?
check "a channel that cannot be made fails the run ($code)" test "$code" = 125
check "and says why" has "$out/stderr" "cannot create the channel"
check "and leaves no file" test ! -e "$mnt/ch2"

# -o on the full disk says why, as the manifest does; nothing is left.
"$run" "$bin/quarn_run.exe" -o "$(winpath "$mnt/list.txt")" -- "$probe" exit 0 >"$out/stdout" 2>"$out/stderr"
code=$?
check "an output that cannot be written fails the run ($code)" test "$code" = 125
check "and says why" has "$out/stderr" "cannot write the output .*list.txt: ."
check "and leaves no listing" test ! -e "$mnt/list.txt"
"$run" "$bin/quarn_run.exe" --manifest "$(winpath "$mnt/m.json")" -- "$probe" exit 0 >"$out/stdout" 2>"$out/stderr.m"
reason=$(sed -n 's/.*cannot write the output .*list.txt: //p' "$out/stderr")
check "with the manifest's reason ('$reason')" has "$out/stderr.m" "cannot write the manifest .*: $reason"

# --ipc-log on the full disk: the requests are served, the log misses them,
# a warning says so and the run fails.
"$run" "$bin/quarn_run.exe" --ipc-log "$(winpath "$mnt/ipc.log")" -- "$(winpath "$bin/lum_client_probe.exe")" \
  "$(winpath "$out/client.txt")" get:PATH >"$out/stdout" 2>"$out/stderr"
code=$?
check "a log that misses requests fails the run ($code)" test "$code" = 125
check "with a warning" has "$out/stderr" "cannot write the IPC log"
check "the request was served all the same" test -s "$out/client.txt"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
