# Sourced by the scripts that take no options, before they do anything: a
# script started with --help must not install packages or start a build.
# --help prints the script's opening comment as its usage; any other
# argument is a usage error, reported on one line.
zintra_no_options() {
  local script="$1" name
  name=$(basename "$script")
  shift
  case "$#:${1:-}" in
    0:) return 0 ;;
    1:--help | 1:-h)
      printf 'usage: %s\n\n' "$name"
      sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$script"
      exit 0 ;;
    *)
      echo "$name: takes no arguments, got: $* (see --help)" >&2
      exit 2 ;;
  esac
}
