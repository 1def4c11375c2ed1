# bash completion for tbhex. The commands and each command's options are
# read from the tool's own help, so that they never fall behind it.

_tbhex_commands() {
  "$1" --help 2>/dev/null | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'
}

_tbhex_options() {  # tool command
  "$1" "$2" --help 2>/dev/null | grep -o -- '--[a-z][a-z0-9-]*\(=\)\{0,1\}\|^  -[a-zA-Z]' | sed 's/^  //' | sort -u
}

_tbhex() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
  fi
  local tool=${words[0]} command=
  local i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -*) ;;
      *) command=${words[i]}; break ;;
    esac
  done

  # Values of the options that take a word from a known set.
  case $prev in
    --format) COMPREPLY=($(compgen -W 'hex c binary python base64' -- "$cur")); return ;;
    -A|--address-radix) COMPREPLY=($(compgen -W 'x o d' -- "$cur")); return ;;
    -t|--radix) COMPREPLY=($(compgen -W 'x d o' -- "$cur")); return ;;
    --out|--plot|--patch) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -s|--seek|-l|--length|-o|--offset|-n|--rows|-c|--cols|-g|--group|--start|-m|--max-count|--context|--bytes)
      return ;;
  esac
  case $cur in
    --color=*) COMPREPLY=($(compgen -W 'auto always never' -- "${cur#--color=}")); return ;;
    --order=*) COMPREPLY=($(compgen -W 'file little' -- "${cur#--order=}")); return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
    else
      # A command, or a file to page.
      COMPREPLY=($(compgen -W "$(_tbhex_commands "$tool")" -- "$cur") $(compgen -f -- "$cur"))
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_tbhex_options "$tool" "$command")" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _tbhex -o filenames tbhex
