# bash completion for korv, installed as share/bash-completion/completions/korv
# (and as unkorv and korvcat, links to it, which expand).
_korv() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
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
    --output-dir-flat | --output-dir-mirror)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --filelist | --files0-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -S | --suffix)
      COMPREPLY=($(compgen -W ".Korvandel .kv" -- "$cur"))
      return
      ;;
  esac
  # The value of a long option given after '=' (bash splits the word there
  # when COMP_WORDBREAKS holds it, as it does by default).
  if [[ $prev == = && $cword -ge 2 ]]; then
    case ${words[cword - 2]} in
      --output-dir-flat | --output-dir-mirror)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
      --filelist | --files0-from | --output)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    esac
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-z --compress -d --decompress --uncompress -t --test -l --list
      -c --stdout -o --output= -k --keep --rm -f --force -r --recursive -1 -3 -9 -19 --fast
      --fast= --best --exact --ultra -T --threads= -M --memory= --block-size= --no-check --sparse
      --no-sparse -q --quiet -v --verbose --progress --no-progress -b -e -i -h --help -V
      --version -S --suffix= --output-dir-flat= --output-dir-mirror= --filelist=
      --files0-from= --exclude-compressed --" -- "$cur"))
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
