# Sourced by wine-run and wine64-run: runs the wine command "$@" and exits
# with its code. Where the caller reads our output through a pipe (CTest),
# the program writes into files that are copied to the pipe once it ends:
# wine's background processes that a program starts (the desktop's
# explorer.exe, a viewer a test started) inherit the program's output, and
# one of them holding the pipe makes the reader wait until it ends, which
# can be long after the program and, on a shared prefix, after the run.
run_wine() {
  local out_pipe=0 err_pipe=0
  [ -p /dev/stdout ] && out_pipe=1
  [ -p /dev/stderr ] && err_pipe=1
  if [ "$out_pipe$err_pipe" = 00 ]; then exec "$@"; fi
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/lmx-wine-output.XXXXXX")" || exec "$@"
  local out=/dev/stdout err=/dev/stderr
  [ "$out_pipe" = 1 ] && out="$dir/out"
  [ "$err_pipe" = 1 ] && err="$dir/err"
  local child rc
  exec 3<&0
  "$@" >"$out" 2>"$err" <&3 3<&- &
  child=$!
  flush() {
    [ "$out_pipe" = 1 ] && cat "$dir/out" 2>/dev/null
    [ "$err_pipe" = 1 ] && cat "$dir/err" >&2 2>/dev/null
    rm -rf "$dir"
  }
  trap 'kill -TERM $child 2>/dev/null; wait $child; flush; exit 143' TERM INT HUP
  wait $child
  rc=$?
  flush
  exit $rc
}
