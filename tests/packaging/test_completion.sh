#!/usr/bin/env bash
# The bash completion for apkdesk-cli, loaded as bash-completion loads it.
# Usage: test_completion.sh COMPLETION-FILE BIN-DIR
set -uo pipefail
completion=$1
export PATH=$2:$PATH
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

failures=0
# expect "WORDS TYPED" "EXPECTED COMPLETIONS" (the last word is the one being completed)
expect() {
    local line=$1 want=$2 got
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _apkdesk_cli
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line' completes to '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/game.apk" "$dir/notes.txt" "$dir/split.xapk"
cd "$dir" || exit 1

expect "apkdesk-cli " "--help --no-jvm-tuning --resources --version command decode devices dex diff encode explain files finish functions inspect install keygen launch logcat pull resources run target uninstall xml"
expect "apkdesk-cli dex game.apk --p" "--packages"
expect "apkdesk-cli in" "inspect install"
expect "apkdesk-cli --resources /tmp r" "resources run"
# Function keys come from the program's own table.
expect "apkdesk-cli run func" "func1 func11 func2 func3 func4 func5 func50 func6 func7 func8 func9"
expect "apkdesk-cli run func1 g" "game.apk"
expect "apkdesk-cli command func1 game.apk --apktool s" "shakaapktool"
expect "apkdesk-cli command func1 game.apk --e" "--echo"
expect "apkdesk-cli inspect " "game.apk split.xapk"
expect "apkdesk-cli inspect game.apk --j" "--jobs --json"
expect "apkdesk-cli decode n" "notes.txt"
expect "apkdesk-cli finish game.apk --ks-k" "--ks-key-alias"
expect "apkdesk-cli install " "game.apk split.xapk"
expect "apkdesk-cli install game.apk --u" "--uninstall-first"
expect "apkdesk-cli pull --l" "--list"
[ "$failures" -eq 0 ] && echo PASS
exit "$failures"
