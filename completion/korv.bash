# bash completion for korv, installed as share/bash-completion/completions/korv.
_korv() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi

  case $prev in
    -o | --output)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -T | --threads)
      COMPREPLY=($(compgen -W "0 1 2 4 8 16" -- "$cur"))
      return
      ;;
    --block-size)
      COMPREPLY=($(compgen -W "1M 16M 64M 256M 1G 2G" -- "$cur"))
      return
      ;;
    -M | --memory)
      COMPREPLY=($(compgen -W "128M 256M 512M 1G" -- "$cur"))
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-z --compress -d --decompress --uncompress -t --test -l --list
      -c --stdout -o --output= -k --keep --rm -f --force -T --threads= -M --memory= --block-size=
      --no-check -q --quiet -v --verbose -h --help -V --version --" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  # Expanding or testing: offer compressed files (and folders to walk into);
  # compressing: everything else.
  local word mode=compress
  for word in "${COMP_WORDS[@]}"; do
    case $word in
      -d | --decompress | --uncompress | -t | --test | -l | --list) mode=expand ;;
      -[!-]*[dtl]*) mode=expand ;;
    esac
  done
  compopt -o filenames 2>/dev/null
  if [[ $mode == expand ]]; then
    COMPREPLY=($(compgen -f -X '!*.Korvandel' -- "$cur") $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -X '*.Korvandel' -- "$cur") $(compgen -d -- "$cur"))
  fi
}
complete -F _korv korv
