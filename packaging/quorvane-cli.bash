# bash completion for quorvane-cli                         -*- shell-script -*-

_quorvane_cli() {
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --buffer-size)
            # The two ends of the range; any number between is taken too.
            COMPREPLY=($(compgen -W '10000 614400' -- "$cur"))
            return
            ;;
        --out-dir)
            _filedir -d
            return
            ;;
        --jobs)
            COMPREPLY=($(compgen -W '1 2 4 8' -- "$cur"))
            return
            ;;
        --retries)
            COMPREPLY=($(compgen -W '0 1 3 5' -- "$cur"))
            return
            ;;
        --wait)
            COMPREPLY=($(compgen -W '0 10 60' -- "$cur"))
            return
            ;;
        --read-timeout)
            COMPREPLY=($(compgen -W '10 30 60' -- "$cur"))
            return
            ;;
        --rate)
            COMPREPLY=($(compgen -W '44100 48000 88200 96000' -- "$cur"))
            return
            ;;
        --slow)
            COMPREPLY=($(compgen -W 'off 500k 1M 2M' -- "$cur"))
            return
            ;;
        --map)
            _filedir
            return
            ;;
        --like | --also)
            _filedir '[wW][aA][vV]'
            return
            ;;
        --card | --also-card)
            # A card image or a block device.
            _filedir
            return
            ;;
        --help | -h | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--buffer-size --json --quiet --out-dir --jobs --deep --retries --slow --wait --read-timeout --map --like --force-like --rate --also --card --also-card --help -h --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # SOURCE, then DEST: count the words that are neither an option nor its value.
    # With --out-dir every one is a SOURCE.
    local i positionals=0 batch=false
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --buffer-size | --jobs | --retries | --slow | --wait | --read-timeout | --map | --like | --rate | --also | --card | --also-card) ((i++)) ;;
            --out-dir)
                ((i++))
                batch=true
                ;;
            --out-dir=*) batch=true ;;
            -*) ;;
            *) ((positionals++)) ;;
        esac
    done
    $batch && positionals=0
    case $positionals in
        0) _filedir '[wW][aA][vV]' ;;
        1) _filedir ;;
    esac
} &&
    complete -F _quorvane_cli quorvane-cli

# ex: filetype=sh
