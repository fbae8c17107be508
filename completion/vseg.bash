# bash completion for vseg
_vseg() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word
    case $prev in
        -n | --kf_num)
            compopt +o default
            return
            ;;
        -p | --kf_path)
            compopt +o default -o dirnames
            return
            ;;
    esac
    # After "--" the word is the video, even one beginning with a dash.
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -- || $word == --ignore_rest ]] && return
    done
    # No reply falls back to readline's file names, which also quotes them.
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '--kf_shot --kf_scene --shots
        --trans_type -n --kf_num -p --kf_path -- --ignore_rest --version -h --help' -- "$cur")
    return 0
}
complete -o default -F _vseg vseg
