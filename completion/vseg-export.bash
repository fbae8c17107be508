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
        --transition-frames | --split-args | --name-template | --start-timecode | --reel | --title)
            compopt +o default
            return
            ;;
    esac
    case $prev in
        -o | --output)
            compopt +o default -o dirnames
            return
            ;;
        --transition-frames | --split-args | --name-template | --start-timecode | --reel | --title)
            compopt +o default
            return
            ;;
    esac
    # Options may also follow the video; after "--" comes the video only.
    local video=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --) return ;;
            -o | --output | --transition-frames | --split-args | --name-template | \
                --start-timecode | --reel | --title) ((i++)) ;;
            =) ;;
            -*) ;;
            *)
                [[ ${COMP_WORDS[i - 1]} == = ]] && continue
                video=$word
                ;;
        esac
    done
    if [[ -n $video && $cur != -* ]]; then
        compopt +o default
        return
    fi
    # No reply falls back to readline's file names, which also quotes them.
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '--csv --json --edl --chapters
        --vtt --otio --fcp-xml --html --split --all -o --output --split-copy --split-args
        --name-template --transition-frames --start-timecode --reel --title -h --help
        --version' -- "$cur")
    return 0
}
complete -o default -F _vseg_export vseg-export
