# Bash completion for romwrite-cli: `source romwrite-cli.bash` (it lies next to the program).
_romwrite_cli()
{
    local cur prev words cword
    _init_completion 2>/dev/null || { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }
    local commands="reset id program verify erase blank-check checksum upload fill protect memory init list"
    local global="--config --settings --json --gdb --gdb-server --cpu --flash --ram --flash-base --flash-width --chips --cpu-endian --swapped --method --port --address --ip-port --baud --clock --help --version"
    local command="" w
    for w in "${COMP_WORDS[@]:1}"; do
        case " $commands " in *" $w "*) command=$w; break ;; esac
    done
    case $prev in
        --config) COMPREPLY=($(compgen -f -X '!*.crv' -- "$cur") $(compgen -d -- "$cur")); return ;;
        --settings) COMPREPLY=($(compgen -f -X '!*.ini' -- "$cur") $(compgen -d -- "$cur")); return ;;
        --size) COMPREPLY=($(compgen -W "8 16 32" -- "$cur")); return ;;
        --flash-width) COMPREPLY=($(compgen -W "8 16 32" -- "$cur")); return ;;
        --chips) COMPREPLY=($(compgen -W "1 2 4" -- "$cur")); return ;;
        --cpu-endian) COMPREPLY=($(compgen -W "big little" -- "$cur")); return ;;
        --cpu|--flash|--ram|--flash-base|--address|--ip-port) return ;;
        --method) local IFS=$'\n'; COMPREPLY=($(compgen -W $'USB\nmxBrontel Ethernet\nmxBrontel Serial\nmxBrontel Parallel\nTremlet Parallel\nPexor Parallel\nQuillon' -- "$cur")); return ;;
        --port) COMPREPLY=($(compgen -W "USB0 USB1 USB2 USB3 LPT1 LPT2 LPT3 $(ls /dev/ttyS* /dev/ttyUSB* 2>/dev/null)" -- "$cur")); return ;;
        --baud) COMPREPLY=($(compgen -W "9600 19200 38400 115200" -- "$cur")); return ;;
        --clock) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur")); return ;;
        --format)
            if [[ $command == upload ]]; then COMPREPLY=($(compgen -W "srec hex bin" -- "$cur"))
            else COMPREPLY=($(compgen -W "srec hex elf bin" -- "$cur")); fi
            return ;;
        --start|--base|--from|--to|--value|--sectors) return ;;
    esac
    local options=""
    case $command in
        reset) options="--run" ;;
        program) options="--erase --start --format --base --skip-unchanged --no-id-check --reset-run" ;;
        verify) options="--start --format --base" ;;
        erase) options="--chip --sectors --no-id-check" ;;
        blank-check|checksum) options="--sectors" ;;
        upload) options="--from --to --format" ;;
        fill) options="--value --size --from --to" ;;
        protect) options="--show --chip --sectors --yes" ;;
        memory) options="--size" ;;
        init) options="--force" ;;
        list) [[ $prev == list ]] && { COMPREPLY=($(compgen -W "cpus flashes" -- "$cur")); return; } ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$global $options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _romwrite_cli romwrite-cli
