#!/bin/sh
# Runs the commit engine suite in one privilege pass.
#   root:          only when invoked as root; skipped otherwise.
#   unprivileged:  as root, drops to 65534 on a copy of the binary; as any
#                  other user, runs directly.
set -u
pass=$1
binary=$2
uid=$(id -u)
case $pass in
  root)
    if [ "$uid" != 0 ]; then
      echo "root pass skipped: running as uid $uid"
      exit 77
    fi
    exec "$binary"
    ;;
  unprivileged)
    if [ "$uid" != 0 ]; then
      exec "$binary"
    fi
    if ! command -v setpriv >/dev/null 2>&1; then
      echo "unprivileged pass skipped: setpriv is not installed"
      exit 77
    fi
    if ! setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
      echo "unprivileged pass skipped: cannot switch to uid 65534 here"
      exit 77
    fi
    dir=$(mktemp -d /tmp/jeq-engine-XXXXXX) || exit 1
    trap 'rm -rf "$dir"' EXIT
    cp "$binary" "$dir/commit_engine_tests" || exit 1
    chmod 755 "$dir" "$dir/commit_engine_tests"
    cd "$dir" || exit 1
    setpriv --reuid=65534 --regid=65534 --clear-groups "$dir/commit_engine_tests"
    exit $?
    ;;
esac
echo "unknown pass $pass"
exit 2
