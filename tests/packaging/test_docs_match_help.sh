#!/usr/bin/env bash
# Every subcommand and option that `--help` names is in the manual page and offered by the
# bash completion: read from the programs themselves, so a new one cannot be forgotten.
# Usage: test_docs_match_help.sh SOURCE-DIR BIN-DIR
set -uo pipefail
src=$1
bin=$2
cli=$bin/apkdesk-cli
export PATH=$bin:$PATH
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$src/packaging/apkdesk-cli.bash-completion"
# What the completion offers for the words typed (the last one is being completed).
offered() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _apkdesk_cli
    printf '%s\n' "${COMPREPLY[@]}"
}
# The options of a usage text: its synopsis lines, not the description indented below them.
options() { grep -vE '^    [^ ]' | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }

help=$("$cli" --help) || fail "apkdesk-cli --help failed"
subs=$(sed -n '/^Subcommands:/,$p' <<<"$help" | grep -oE '^  [a-z][a-z0-9-]*' | awk '{print $1}' | sort -u)
[ -n "$subs" ] || fail "no subcommands in apkdesk-cli --help"

top=$(offered "apkdesk-cli ")
for word in $subs $(sed '/^Subcommands:/,$d' <<<"$help" | options); do
    grep -qxF -- "$word" <<<"$top" || fail "completion does not offer '$word' after apkdesk-cli"
done

for sub in $subs; do
    opts=$("$cli" "$sub" --help | options)
    # The manual's entry for the subcommand: from its .TP heading to the next one or section.
    python3 - "$src/packaging/apkdesk-cli.1.in" "$sub" $opts <<'PY' || failures=$((failures + 1))
import re, sys
page, sub, opts = sys.argv[1], sys.argv[2], sys.argv[3:]
lines = open(page, encoding="utf-8").read().split("\n")
plain = lambda s: re.sub(r"\\f[BIRP]", "", s).replace("\\-", "-").replace('"', "")
start = None
for i, line in enumerate(lines):
    if i > 0 and lines[i - 1] == ".TP" and re.match(r"\.B[IR]? ", line) and plain(line).split()[1:2] == [sub]:
        start = i
        break
if start is None:
    print(f"FAIL: apkdesk-cli.1 has no entry for the subcommand {sub}")
    sys.exit(1)
end = start + 1
while end < len(lines) and not lines[end].startswith(".SH") and not (
        lines[end] == ".TP" and end + 1 < len(lines) and re.match(r"\.B[IR]? [a-z]", lines[end + 1])
        and not plain(lines[end + 1]).split()[1].startswith("-")):
    end += 1
entry = plain("\n".join(lines[start:end]))
missing = [o for o in opts if o != "--help" and not re.search(re.escape(o) + r"(?![a-z0-9-])", entry)]
for o in missing:
    print(f"FAIL: apkdesk-cli.1 does not describe {sub} {o}")
sys.exit(1 if missing else 0)
PY
    given=$(offered "apkdesk-cli $sub x --")
    for opt in $opts; do
        grep -qxF -- "$opt" <<<"$given" || fail "completion does not offer $opt after apkdesk-cli $sub"
    done
done

# The window's own program and its manual page.
gui=$("$bin/apkdesk" --help) || fail "apkdesk --help failed"
man=$(sed 's/\\f[BIRP]//g; s/\\-/-/g' "$src/packaging/apkdesk.1.in")
for opt in $(options <<<"$gui"); do
    grep -qE -- "$opt([^a-z0-9-]|$)" <<<"$man" || fail "apkdesk.1 does not describe $opt"
done

[ "$failures" -eq 0 ] && echo PASS
exit "$failures"
