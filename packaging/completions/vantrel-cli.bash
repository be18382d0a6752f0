# bash completion for vantrel-cli, the read-only tool.

_vantrel_cli() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "scan status policy log version help --version --help" -- "$cur"))
        return
    fi
    case ${COMP_WORDS[1]} in
        scan|status|policy)
            COMPREPLY=($(compgen -W "--json" -- "$cur")) ;;
        log)
            if ((COMP_CWORD == 2)); then
                COMPREPLY=($(compgen -W "verify export" -- "$cur"))
            elif [[ ${COMP_WORDS[2]} == export ]]; then
                if [[ $cur == -* ]]; then
                    COMPREPLY=($(compgen -W "--csv" -- "$cur"))
                else
                    COMPREPLY=($(compgen -f -- "$cur"))
                fi
            fi ;;
    esac
}

complete -F _vantrel_cli vantrel-cli
