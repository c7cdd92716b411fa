# Sourced by the packaging tests: fail, and a scratch folder $tmp removed on exit (made
# writable first, since the installation test makes what it installed read-only).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
