#!/bin/sh
# Unpacks pure-ftpd for the FTP end-to-end tests. It conflicts with vsftpd as a package, so it is
# fetched from the Debian archive and unpacked into a folder, never installed. Idempotent; needs
# root only for apt-get. The tests find it in $ORVEX_PUREFTPD_DIR (default below).
set -eu
dir="${ORVEX_PUREFTPD_DIR:-/opt/orvex-test/pure-ftpd}"
if [ -x "$dir/usr/sbin/pure-ftpd" ]; then
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# apt-get download drops privileges to _apt; a folder it can write keeps it quiet.
chmod 0777 "$work"
apt-get download pure-ftpd >/dev/null
mkdir -p "$dir"
dpkg-deb -x pure-ftpd_*.deb "$dir"
test -x "$dir/usr/sbin/pure-ftpd"
echo "pure-ftpd unpacked into $dir"
