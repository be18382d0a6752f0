# bash completion for vantrel. Subcommands and their options are read from the program's own help,
# so every subcommand it has is completed without this file knowing it.

_vantrel_help_words() {
    # $1: "subcommands" or "options"; the rest: the subcommand path whose help is read.
    local what=$1
    shift
    "${_vantrel_program:-vantrel}" "$@" --help 2>/dev/null | awk -v what="$what" '
        /^[A-Za-z].*:$/ { section = $0; next }
        what == "subcommands" && section == "Subcommands:" && /^  [a-z]/ { print $1 }
        what == "options" && section == "Options:" && /^  -/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) print names[i]
        }'
}

_vantrel() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    _vantrel_program=${COMP_WORDS[0]}

    # The subcommand path typed so far (words that are neither options nor option values). The
    # options that take a value are listed here; maintenance's --apply takes a task, elsewhere it
    # is a flag.
    local -a path=()
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            -*) ;;
            *)
                case ${COMP_WORDS[i-1]} in
                    --section|--item|--limit|--keep|--min-mb|--top|--remove|--task|--archive|--ignore|--restore|--sort) ;;
                    --apply) [[ ${path[0]} == maintenance ]] || path+=("$word") ;;
                    *) path+=("$word") ;;
                esac
                ;;
        esac
    done

    case $prev in
        --section)
            COMPREPLY=($(compgen -W "userAppCache browserCache devTools systemLogs appSpecificCache trash recentItems" -- "$cur"))
            return ;;
        --item|--archive|export)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --keep)
            COMPREPLY=($(compgen -W "newest oldest" -- "$cur") $(compgen -f -- "$cur"))
            return ;;
        --sort)
            COMPREPLY=($(compgen -W "cpu memory" -- "$cur"))
            return ;;
        --limit|--min-mb|--top|--remove|--task|--ignore|--restore)
            return ;;
        --apply)
            [[ ${path[0]} == maintenance ]] && return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--json $(_vantrel_help_words options "${path[@]}")" -- "$cur"))
        return
    fi
    # The subcommands that take a folder: browse and analyze.
    if [[ ${#path[@]} -ge 1 && ( ${path[0]} == browse || ${path[0]} == analyze ) ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
    fi
    local subcommands
    subcommands=$(_vantrel_help_words subcommands "${path[@]}")
    if [[ -n $subcommands ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    fi
}

complete -F _vantrel vantrel
