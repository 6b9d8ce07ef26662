# Helpers for the set-up and build scripts (sourced, not run): one line on the
# terminal per step, everything the step's commands print in a log file, and
# that whole log on the terminal when a step fails.
#
#   source scripts/steps.sh
#   steps_begin setup            # log: build/logs/setup.log (emptied)
#   step "building the thing" make -C thing
#   apt_install_missing setup cmake ninja-build

steps_begin() {
  STEPS_NAME=$1
  mkdir -p build/logs
  STEPS_LOG=$PWD/build/logs/$1.log
  : >"$STEPS_LOG"
}

# step DESCRIPTION COMMAND [ARGS...]: runs the command (a program or a shell
# function) with its output in the log. It runs in a subshell with errexit on,
# so a function's first failing command fails the step (inside an `if`
# condition bash would ignore errexit).
step() {
  local what=$1 status
  shift
  echo "$STEPS_NAME: $what (log: ${STEPS_LOG#"$PWD"/})"
  echo "=== $what: $*" >>"$STEPS_LOG"
  set +e
  (set -e; "$@") >>"$STEPS_LOG" 2>&1 </dev/null
  status=$?
  set -e
  if ((status != 0)); then
    {
      echo "$STEPS_NAME: FAILED: $what; the whole log ($STEPS_LOG) follows"
      cat "$STEPS_LOG"
      echo "$STEPS_NAME: FAILED: $what (log: $STEPS_LOG)"
    } >&2
    exit 1
  fi
}

_apt_install() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$@"
}

# apt_install_missing PACKAGE...: installs the Debian packages not installed yet.
apt_install_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    step "installing Debian packages: ${missing[*]}" _apt_install "${missing[@]}"
  fi
}

# find_python312: prints the path of a CPython 3.12 ($PYTHON, the PATH, pyenv,
# /usr/bin), or fails.
find_python312() {
  local candidate
  for candidate in "${PYTHON:-}" python3.12 \
      "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.12*/bin/python3.12 /usr/bin/python3.12; do
    [ -n "$candidate" ] || continue
    if "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; then
      command -v "$candidate" 2>/dev/null || echo "$candidate"
      return 0
    fi
  done
  echo "$STEPS_NAME: Python 3.12 is required but was not found on the PATH or under pyenv." >&2
  echo "$STEPS_NAME: install it (for example 'pyenv install 3.12') or set PYTHON=/path/to/python3.12." >&2
  return 1
}
