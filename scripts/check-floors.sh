#!/usr/bin/env bash
# The floors of the printer core, lowest first: a file of a floor (its tests included)
# includes headers of its own floor and of the floors below only, and a floor's library
# links only libraries of the floors below. A higher floor is reached through what it
# registers at start-up. Fails with every offence listed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
core="${1:-$here}/core"

floors=(os config colour raster drivers utility)

floor_of() {  # the floor's position, or nothing for a name not in the table
  local i
  for i in "${!floors[@]}"; do
    [ "${floors[$i]}" = "$1" ] && { echo "$i"; return; }
  done
}

failed=0
offence() {
  echo "check-floors: $*" >&2
  failed=1
}

for dir in "$core"/*/; do
  name=$(basename "$dir")
  [ -n "$(floor_of "$name")" ] || offence "core/$name is no floor of the table in scripts/check-floors.sh"
done

# includes
for f in "${floors[@]}"; do
  level=$(floor_of "$f")
  [ -d "$core/$f" ] || { offence "core/$f is missing"; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's|.*"core/([^/]+)/.*|\1|' <<<"$rest")
    other=$(floor_of "$target")
    if [ -z "$other" ]; then
      offence "${file#"${core%/core}/"}:$line includes core/$target, no floor"
    elif [ "$other" -gt "$level" ]; then
      offence "${file#"${core%/core}/"}:$line on floor $f includes a header of the higher floor $target"
    fi
  done < <(grep -rnE --include='*.cpp' --include='*.h' --include='*.c' --include='*.inc' \
             '^[[:space:]]*#[[:space:]]*include[[:space:]]*"core/' "$core/$f" || true)
done

# links: the libraries each floor's build file defines, then what they link
declare -A target_floor
for f in "${floors[@]}"; do
  [ -f "$core/$f/CMakeLists.txt" ] || continue
  for t in $(grep -oE '(orv_component|add_library)\([[:space:]]*[A-Za-z0-9_]+' "$core/$f/CMakeLists.txt" |
             sed -E 's/.*\([[:space:]]*//'); do
    target_floor[$t]=$(floor_of "$f")
  done
done
# the whole core stands above every floor
target_floor[orvcore]=${#floors[@]}
for cm in "$core"/CMakeLists.txt "$core"/*/CMakeLists.txt; do
  # one command a line, comments dropped
  commands=$(sed -E 's/#.*$//' "$cm" | tr '\n' ' ' |
             grep -oE '(target_link_libraries|orv_component)\([^)]*\)' || true)
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    words=$(sed -E 's/^[a-z_]+\(//; s/\)$//; s/\$<[A-Z_]+:[A-Z_]+,/ /g; s/[>"]/ /g' <<<"$command")
    read -r target args <<<"$words"
    own=${target_floor[$target]:-}
    [ -n "$own" ] || continue
    # an orv_component's sources left out are no libraries
    args=$(sed -E 's/EXCLUDE.*//' <<<"$args")
    for lib in $args; do
      other=${target_floor[$lib]:-}
      [ -n "$other" ] || continue
      if [ "$other" -gt "$own" ]; then
        offence "${cm#"${core%/core}/"}: $target links $lib of a higher floor"
      fi
    done
  done <<<"$commands"
done

[ "$failed" = 0 ] || exit 1
echo "check-floors: ${floors[*]} in order"
