#!/bin/sh
# Fails when the program given still names libcurl, OpenSSL or libmosquitto among the libraries
# the loader opens at its start: one of their functions is called without an entry point of ours
# (platform/http/lazy/). scripts/lazy-imports.py writes the missing ones.
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
found=$(printf '%s\n' "$needed" | grep -E '^lib(curl|ssl|crypto|mosquitto)\.' || true)
if [ -n "$found" ]; then
  echo "$1 loads at start:" $found
  echo "run scripts/lazy-imports.py $1 to add the entry points it lacks"
  exit 1
fi
# GnuTLS, loaded with libcurl, asks the program whether to skip its set-up (platform/http/lazy/
# GnuTlsStart.cpp); only an exported answer is seen.
if ! nm -D --defined-only "$1" | grep -q ' _gnutls_global_init_skip$'; then
  echo "$1 does not export _gnutls_global_init_skip: GnuTLS would set itself up when libcurl opens"
  exit 1
fi
echo "$1 opens libcurl, OpenSSL and libmosquitto on first use"
