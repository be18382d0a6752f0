#!/usr/bin/env bash
# Lays the install of a configured and built build folder into an empty DESTDIR and checks that every
# file is where it belongs and works: both programs, their manual pages, the bash and zsh completions,
# the helper with its units and its authorization right.
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
unitdir=$(sed -n 's/^VANTREL_SYSTEMD_UNIT_DIR:PATH=//p' "$build/CMakeCache.txt")
polkitdir=$(sed -n 's/^VANTREL_POLKIT_ACTIONS_DIR:PATH=//p' "$build/CMakeCache.txt")
helperdir=$(sed -n 's/^VANTREL_HELPER_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")

root=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null

failures=0
check() {  # description, command...
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}
contains() { grep -qF -- "$2" "$1"; }

bin=$root$prefix/bin
check "vantrel-cli runs from the install" "$bin/vantrel-cli" version
check "vantrel runs from the install" "$bin/vantrel" --version
for page in vantrel vantrel-cli; do
    check "manual page $page(1)" contains "$root$prefix/share/man/man1/$page.1" ".TH ${page^^} 1"
done

bash_dir=$root$prefix/share/bash-completion/completions
zsh_dir=$root$prefix/share/zsh/vendor-completions
check "bash completion of vantrel-cli registers" \
    bash -c "source '$bash_dir/vantrel-cli' && complete -p vantrel-cli | grep -q -- '-F _vantrel_cli vantrel-cli'"
check "bash completion of vantrel registers" \
    bash -c "source '$bash_dir/vantrel' && complete -p vantrel | grep -q -- '-F _vantrel vantrel'"
check "bash completion of vantrel-cli offers log verify and export" \
    bash -c "source '$bash_dir/vantrel-cli' && COMP_WORDS=(vantrel-cli log '') COMP_CWORD=2 && _vantrel_cli && [[ \"\${COMPREPLY[*]}\" == 'verify export' ]]"
check "bash completion of vantrel-cli offers --json" \
    bash -c "source '$bash_dir/vantrel-cli' && COMP_WORDS=(vantrel-cli scan --j) COMP_CWORD=2 && _vantrel_cli && [[ \"\${COMPREPLY[*]}\" == '--json' ]]"
check "bash completion of vantrel-cli offers --csv after log export" \
    bash -c "source '$bash_dir/vantrel-cli' && COMP_WORDS=(vantrel-cli log export x --c) COMP_CWORD=4 && _vantrel_cli && [[ \"\${COMPREPLY[*]}\" == '--csv' ]]"
check "bash completion of vantrel asks the installed program for its subcommands" \
    bash -c "source '$bash_dir/vantrel' && COMP_WORDS=('$bin/vantrel' '') COMP_CWORD=1 && _vantrel && [[ \" \${COMPREPLY[*]} \" == *' clean '* && \" \${COMPREPLY[*]} \" == *' log '* ]]"
check "bash completion of vantrel offers clean's options" \
    bash -c "source '$bash_dir/vantrel' && COMP_WORDS=('$bin/vantrel' clean --a) COMP_CWORD=2 && _vantrel && [[ \"\${COMPREPLY[*]}\" == '--apply' ]]"
for name in _vantrel _vantrel-cli; do
    check "zsh completion $name" contains "$zsh_dir/$name" "#compdef ${name#_}"
    if command -v zsh >/dev/null 2>&1; then
        check "zsh completion $name parses" zsh -n "$zsh_dir/$name"
    fi
done

check "helper daemon" test -x "$root$helperdir/com.quillmere.Vantrel.helper"
check "helper socket unit" contains "$root$unitdir/com.quillmere.Vantrel.helper.socket" "ListenStream="
check "helper service unit starts the installed helper" \
    contains "$root$unitdir/com.quillmere.Vantrel.helper.service" "ExecStart=$helperdir/com.quillmere.Vantrel.helper "
check "helper service unit lets the installed front end connect" \
    contains "$root$unitdir/com.quillmere.Vantrel.helper.service" "--allow-client $prefix/bin/vantrel"
check "polkit action" contains "$root$polkitdir/com.quillmere.Vantrel.helper.remove.policy" "com.quillmere.Vantrel.helper.remove"

echo "$failures failed"
exit $((failures > 0))
