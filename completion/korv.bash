# bash completion for korv, installed as share/bash-completion/completions/korv
# (and as unkorv and korvcat, links to it, which expand).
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
      -c --stdout -o --output= -k --keep --rm -f --force -r --recursive -1 -3 -9 -19 --fast
      --fast= --best --exact --ultra -T --threads= -M --memory= --block-size= --no-check --sparse
      --no-sparse -q --quiet -v --verbose --progress --no-progress -b -e -i -h --help -V
      --version --" -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  # Expanding or testing: offer compressed files (and folders to walk into);
  # compressing: everything else. Each name once, a folder too (compgen -f
  # lists folders as well as files).
  local word mode=compress
  case ${COMP_WORDS[0]##*/} in unkorv | korvcat) mode=expand ;; esac
  for word in "${COMP_WORDS[@]}"; do
    case $word in
      -d | --decompress | --uncompress | -t | --test | -l | --list) mode=expand ;;
      -[!-]*[dtl]*) mode=expand ;;
    esac
  done
  compopt -o filenames 2>/dev/null
  local pattern='*.Korvandel'
  [[ $mode == expand ]] && pattern='!*.Korvandel'
  local -A seen=()
  local name
  COMPREPLY=()
  while IFS= read -r name; do
    [[ -n $name && -z ${seen[$name]+x} ]] || continue
    seen[$name]=1
    COMPREPLY+=("$name")
  done < <(compgen -f -X "$pattern" -- "$cur"; compgen -d -- "$cur")
}
complete -F _korv korv unkorv korvcat
