#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would, and runs the installed program
# as an unprivileged user with a fresh home directory: qelvo-cli demo, then the window with --demo
# and plainly for a few seconds each (offscreen). Each must run without a word on standard error, keep
# the user's files in the user's data directory and write nothing under /usr; a copy of the program
# in a directory of the user's own keeps its files beside itself. The desktop entry and the AppStream
# file are validated where they are installed. The package, the user and the files go afterwards.
# Needs root (apt-get, a user of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"

app_id=io.github.qelvo.Qelvo
user=qelvo-check-$$
work=$(mktemp -d /tmp/qelvo-check.XXXXXX)
chmod 755 "$work"
home=$work/home
installed=0

cleanup() {
  set +e
  id "$user" >/dev/null 2>&1 && userdel "$user" 2>/dev/null
  [ "$installed" = 1 ] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq qelvo >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-package: $*" >&2
  exit 1
}

bash scripts/package.sh
deb=$(ls build/qelvo_*.deb)
dpkg-query -W qelvo >/dev/null 2>&1 && fail "a qelvo package is installed already; remove it first"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
installed=1

desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"
for size in 16 22 24 32 48 64 128 256; do
  [ -s "/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png" ] || fail "no ${size}px icon"
done

useradd --no-create-home --home-dir "$home" --shell /bin/sh --user-group "$user"
install -d -o "$user" -g "$user" -m 700 "$home" "$home/run"
# A desktop session's environment, and nothing of root's.
as_user() {
  (cd "$home" && runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen "$@")
}
# Runs a window for a few seconds, then ends it as a desktop's logout does; nothing may come on stderr.
run_window() {
  local status=0
  as_user timeout 4 "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 124 ] || [ "$status" = 0 ] || fail "$* exited with $status: $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "$* wrote to stderr: $(cat "$work/err")"
}

touch "$work/start"
sleep 1
as_user qelvo-cli demo >"$work/out" 2>"$work/err" || fail "qelvo-cli demo failed: $(cat "$work/err")"
# Its standard error carries the status lines and nothing else.
! grep -v '^status[12]: ' "$work/err" || fail "qelvo-cli demo wrote more than its status lines to stderr"
grep -q '@' "$work/out" || fail "qelvo-cli demo found no address"
run_window qelvo --demo
[ ! -e "$home/.local/share/qelvo" ] || fail "the demo used the user's own files"
run_window qelvo
data=$home/.local/share/qelvo
[ -f "$data/nr.ini" ] || fail "no task file in $data"
[ -f "$data/qelvo-session.db" ] || fail "no session in $data"
# qelvo-cli finds the window's task file.
printf '[#]checktask[#]http://127.0.0.1/list-[page].html[#]1[#]3[#]1[#]r[\\]' >"$data/nr.ini"
as_user qelvo-cli tasks list | grep '^checktask' >/dev/null || fail "qelvo-cli does not read the window's $data/nr.ini"
written=$(find /usr -newer "$work/start" -print -quit)
[ -z "$written" ] || fail "written under /usr: $written"

# A copy in a directory of the user's own is portable: its files stay beside it.
install -d -o "$user" -g "$user" "$home/portable"
install -o "$user" -g "$user" /usr/bin/qelvo "$home/portable/qelvo"
run_window "$home/portable/qelvo"
[ -f "$home/portable/nr.ini" ] || fail "the portable copy's task file is not beside it"
[ -f "$home/portable/qelvo-session.db" ] || fail "the portable copy's session is not beside it"
echo "check-package: $deb installs, runs as a user, keeps the user's files in $data, and is removed"
