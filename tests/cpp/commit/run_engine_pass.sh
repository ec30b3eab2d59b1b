#!/bin/sh
# Runs one commit test binary in one privilege pass.
#   root:          only when invoked as root; skipped otherwise.
#   unprivileged:  as root, drops to 65534 on a copy of the binary; as any
#                  other user, runs directly.
#   unprivileged-extra: the same as root; skipped for other users, whose
#                  ordinary run already was unprivileged.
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
  unprivileged|unprivileged-extra)
    if [ "$uid" != 0 ]; then
      if [ "$pass" = unprivileged-extra ]; then
        echo "extra unprivileged pass skipped: the suite already ran as uid $uid"
        exit 77
      fi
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
    copy="$dir/$(basename "$binary")"
    cp "$binary" "$copy" || exit 1
    chmod 755 "$dir" "$copy"
    cd "$dir" || exit 1
    setpriv --reuid=65534 --regid=65534 --clear-groups "$copy"
    exit $?
    ;;
esac
echo "unknown pass $pass"
exit 2
