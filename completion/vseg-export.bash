# bash completion for vseg-export
_vseg_export() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word i
    # COMP_WORDBREAKS splits "--vtt=sc" into "--vtt" "=" "sc".
    local option=
    if [[ $cur == = ]]; then
        option=$prev
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $cur in
        --chapters=* | --vtt=* | --split=*)
            # "=" is not a word break here: the values carry the option.
            compopt +o default
            mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W 'shots scenes' -- "${cur#*=}")
            return
            ;;
    esac
    case $option in
        --chapters | --vtt | --split)
            compopt +o default
            mapfile -t COMPREPLY < <(compgen -W 'shots scenes' -- "$cur")
            return
            ;;
        --output)
            compopt +o default -o dirnames
            return
            ;;
        --transition-frames)
            compopt +o default
            return
            ;;
    esac
    case $prev in
        -o | --output)
            compopt +o default -o dirnames
            return
            ;;
        --transition-frames)
            compopt +o default
            return
            ;;
    esac
    # Options stop at "--" and at the video: after "--" comes the video, after it nothing.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --) return ;;
            -o | --output | --transition-frames) ((i++)) ;;
            =) ;;
            -*) ;;
            *)
                [[ ${COMP_WORDS[i - 1]} == = ]] && continue
                compopt +o default
                return
                ;;
        esac
    done
    # No reply falls back to readline's file names, which also quotes them.
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '--csv --json --edl --chapters
        --vtt --otio --html --split --all -o --output --split-copy --transition-frames -h
        --help --version' -- "$cur")
    return 0
}
complete -o default -F _vseg_export vseg-export
