# bash completion for vseg-batch
_vseg_batch() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word
    # COMP_WORDBREAKS splits "--export=csv" into "--export" "=" "csv".
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        -o | --output | --status)
            compopt +o default -o dirnames
            return
            ;;
        --export)
            # The formats are separated by commas: complete the last one.
            compopt +o default
            local done_part=
            [[ $cur == *,* ]] && done_part=${cur%,*},
            mapfile -t COMPREPLY < <(compgen -P "$done_part" -W 'csv json edl chapters vtt otio
                html split all' -- "${cur##*,}")
            return
            ;;
        -n | --kf_num | -j | --jobs | -t | --threads | --glob | --tasks | --array-limit | --time | \
            --partition | --mem | --sbatch | --task)
            compopt +o default
            return
            ;;
    esac
    # Options may stand anywhere before "--"; after it come only videos, folders and lists.
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -- ]] && return
    done
    # No reply falls back to readline's file names, which also quotes them.
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-o --output --trans_type --kf_shot
        --kf_scene --shots -n --kf_num --export -j --jobs -t --threads --force --status --task
        --glob --slurm --dry-run --tasks --array-limit --time --partition --mem --sbatch -h
        --help --version' -- "$cur")
    return 0
}
complete -o default -F _vseg_batch vseg-batch
