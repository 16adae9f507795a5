# bash completion for hdmi-matrix
# Source it (". cli/hdmi-matrix.bash") or copy it to /usr/share/bash-completion/completions/hdmi-matrix.

_hdmi_matrix_ports() {
    local dir="${HMC_PORT_DIR:-${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/hdmi-matrix/ports}}"
    [[ -z $dir ]] && dir="/tmp/hdmi-matrix-$(id -u)/ports"
    local p
    for p in "$dir"/COM*; do [[ -e $p ]] && printf '%s\n' "${p##*/}"; done
    for p in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/serial/by-id/*; do
        [[ -e $p ]] && printf '%s\n' "$p"
    done
}

_hdmi_matrix() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n : || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"; prev="${COMP_WORDS[COMP_CWORD-1]}"
        words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD
    fi

    case $prev in
        -p|--port) COMPREPLY=($(compgen -W "$(_hdmi_matrix_ports)" -- "$cur")); return ;;
        -H|--host|--timeout|--bind|--interface) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--port --host --json --trace --yes --timeout --bind --help --version" -- "$cur"))
        return
    fi

    # The operands typed so far, options and their values left out.
    local ops=() i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -p|--port|-H|--host|--timeout|--bind|--interface) ((i++)) ;;
            -*) ;;
            *) ops+=("${words[i]}") ;;
        esac
    done

    local cmds="status route arc output beep reset factory-reset edid firmware search netconfig monitor send help"
    case "${ops[0]}:${#ops[@]}" in
        :0) COMPREPLY=($(compgen -W "$cmds" -- "$cur")) ;;
        route:1|arc:1|output:1) COMPREPLY=($(compgen -W "A B" -- "$cur")) ;;
        route:2) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ;;
        arc:2|output:2|beep:1) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
        help:1) COMPREPLY=($(compgen -W "$cmds json" -- "$cur")) ;;
        firmware:1) COMPREPLY=($(compgen -W "upgrade" -- "$cur")) ;;
        firmware:2) COMPREPLY=($(compgen -f -X '!*.@(fw|FW)' -- "$cur") $(compgen -d -- "$cur")) ;;
        edid:1) COMPREPLY=($(compgen -W "list status set copy upload check" -- "$cur")) ;;
        edid:2)
            case ${ops[1]} in
                set|upload) COMPREPLY=($(compgen -W "1 2 3 4 all" -- "$cur")) ;;
                copy) COMPREPLY=($(compgen -W "A B" -- "$cur")) ;;
                check) COMPREPLY=($(compgen -f -X '!*.@(bin|BIN)' -- "$cur") $(compgen -d -- "$cur")) ;;
            esac ;;
        edid:3)
            case ${ops[1]} in
                set)
                    local IFS=$'\n'
                    COMPREPLY=($(compgen -W "$(hdmi-matrix edid list 2>/dev/null | sed 's/^ *[0-9]*  //')" -- "$cur"))
                    COMPREPLY=("${COMPREPLY[@]// /\\ }") ;;
                copy) COMPREPLY=($(compgen -W "1 2 3 4 all" -- "$cur")) ;;
                upload) COMPREPLY=($(compgen -f -X '!*.@(bin|BIN)' -- "$cur") $(compgen -d -- "$cur")) ;;
            esac ;;
    esac
}
complete -F _hdmi_matrix hdmi-matrix
