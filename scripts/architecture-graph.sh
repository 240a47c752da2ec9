#!/bin/sh
# The include graph between folders and the link graph between the built
# libraries, and the check that neither has an arrow back up the layers
# declared below (docs/architecture.md).
#
#   sh scripts/architecture-graph.sh includes SOURCE_DIR
#   sh scripts/architecture-graph.sh links NAME=LIBRARY.a...
#   sh scripts/architecture-graph.sh check SOURCE_DIR NAME=LIBRARY.a...
#
# includes and links print one arrow a line, "from -> to (count)"; check
# prints each arrow that goes up or sideways, each folder or library with no
# layer, and each include cycle between files, and fails if there is one.
# The link graph is what the linker resolves: a symbol one library leaves
# undefined and another defines, so a use no CMake file declares shows too.
set -eu

# Bottom layer first.  An arrow may only go down to a lower line; names on
# one line are peers and use nothing of each other.
folder_layers='host console
toolkit system board
formats
platform/common
platform/command platform/dupekit platform/pkzip platform/arj platform/pak archives/common
archives/disk
archives/retention
archives/remote
archives/cli app
tests
fuzz bench'

library_layers='vaultix_environment
vaultix_host_files vaultix_clock vaultix_processes vaultix_reason_channel vaultix_console
vaultix_dos
vaultix_toolkit vaultix_system vaultix_board
vaultix_formats
vaultix_platform_common
vaultix_command vaultix_dupekit vaultix_arj vaultix_pak vaultix_pkzip
vaultix_archive_common
vaultix_archive_disk
vaultix_archive_retention
vaultix_archive_remote vaultix_app
vaultix_test_support
vaultix_fault_support'

# Include cycles between two files' modules that are known and wait for a
# split, as pairs ("a/x a/y b/u b/v"); any other fails the check.  None now.
known_cycles=''

usage() {
  echo "usage: sh scripts/architecture-graph.sh includes SOURCE_DIR" >&2
  echo "       sh scripts/architecture-graph.sh links NAME=LIBRARY.a..." >&2
  echo "       sh scripts/architecture-graph.sh check SOURCE_DIR NAME=LIBRARY.a..." >&2
  exit 2
}

# "file included-file", a line for each quoted include of the sources in the
# folders the build takes (those with a CMakeLists.txt), so that a new folder
# is checked too.
include_lines() {
  (cd "$1" && for folder in */; do
    [ -f "$folder/CMakeLists.txt" ] && find "${folder%/}" -name '*.cc' -o -name '*.h'
  done) | sort | while read -r file; do
    sed -n 's/^#include "\([^"]*\)".*/\1/p' "$1/$file" | sed "s|^|$file |"
  done
}

# The folder, or layer of a folder, a source belongs to.  Unit tests beside
# the code they test are test code.
folder_edges() {
  include_lines "$1" | awk '
    function unit(p, parts) {
      if (p ~ /_test\.cc$/ || p ~ /^platform\/tests\//) return "tests"
      split(p, parts, "/")
      if ((parts[1] == "platform" || parts[1] == "archives") && p ~ /^[a-z]+\/[^\/]+\//) return parts[1] "/" parts[2]
      return parts[1]
    }
    { from = unit($1); to = unit($2); if (from != to) count[from " -> " to]++ }
    END { for (edge in count) print edge " (" count[edge] ")" }' | sort
}

# One module per header and its source: cycles between modules, other than
# the known ones, as tsort finds them.
module_cycles() {
  include_lines "$1" | grep -v '_test\.cc ' | sed 's/\.\(cc\|h\) / /; s/\.\(cc\|h\)$//' |
    awk -v known="$known_cycles" '
      BEGIN { n = split(known, k, " "); for (i = 1; i < n; i += 2) { skip[k[i] " " k[i + 1]]; skip[k[i + 1] " " k[i]] } }
      $1 != $2 && !(($1 " " $2) in skip) { print $1, $2 }' |
    sort -u | tsort 2>&1 >/dev/null | sed -n 's/^tsort: -: input contains a loop:/include cycle:/p; s/^tsort: \(.*\)/  \1/p'
}

# "library symbol" for each strong definition, then each undefined use,
# joined into the arrows between libraries.
library_edges() {
  definitions=$(mktemp)
  uses=$(mktemp)
  trap 'rm -f "$definitions" "$uses"' EXIT
  for pair in "$@"; do
    name=${pair%%=*}
    file=${pair#*=}
    [ -f "$file" ] || {
      echo "no library $file: build the tree first"
      return
    }
    nm -g --defined-only "$file" 2>/dev/null | awk -v lib="$name" 'NF == 3 && $2 ~ /^[TDBR]$/ { print lib, $3 }' >>"$definitions"
    nm -u "$file" 2>/dev/null | awk -v lib="$name" '$1 == "U" { print lib, $2 }' >>"$uses"
  done
  awk 'NR == FNR { if (!($2 in owner)) owner[$2] = $1; next }
       ($2 in owner) && owner[$2] != $1 { count[$1 " -> " owner[$2]]++ }
       END { for (edge in count) print edge " (" count[edge] ")" }' "$definitions" "$uses" | sort
}

# Reads arrows on standard input; prints each that does not go down.
upward_edges() {
  awk -v layers="$1" '
    BEGIN { n = split(layers, lines, "\n"); for (i = 1; i <= n; i++) { m = split(lines[i], names, " "); for (j = 1; j <= m; j++) level[names[j]] = i } }
    {
      from = $1; to = $3
      if (!(from in level)) { print "no layer declared for " from; next }
      if (!(to in level)) { print "no layer declared for " to; next }
      if (level[from] <= level[to]) print from " -> " to " goes " (level[from] == level[to] ? "sideways" : "up")
    }' | sort -u
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
  includes)
    [ $# -eq 1 ] || usage
    folder_edges "$1"
    ;;
  links)
    library_edges "$@"
    ;;
  check)
    [ $# -ge 2 ] || usage
    source_dir=$1
    shift
    faults=$( (folder_edges "$source_dir" | upward_edges "$folder_layers"
      module_cycles "$source_dir"
      library_edges "$@" | upward_edges "$library_layers") )
    if [ -n "$faults" ]; then
      echo "$faults"
      exit 1
    fi
    ;;
  *) usage ;;
esac
