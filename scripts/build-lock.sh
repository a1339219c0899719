# Sourced by the build scripts. take_build_lock FD waits for the machine's one build lock
# (/tmp/tarvex-build.lock, open on FD) unless a caller up the process tree already holds it as
# `flock /tmp/tarvex-build.lock COMMAND`: waiting then would wait for ourselves, and every other
# build on the machine behind us.
take_build_lock() {
  local pid=$PPID
  while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
    case "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" in
      "flock /tmp/tarvex-build.lock "*) return 0 ;;
    esac
    pid=$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')
  done
  flock "$1"
}
