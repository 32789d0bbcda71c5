#!/usr/bin/env bash
# Checks that every relative link and image in README.md and docs/*.md
# resolves: `[text](path)`, `![alt](path)` and `[label]: path` must name a file
# or folder that exists (relative to the document), and a `#anchor` (alone or
# after a .md path) must match a heading of that document, slugged as GitHub
# does (lower case, punctuation dropped, spaces to hyphens). Web addresses
# (a scheme such as https: or mailto:) are not fetched. Code is skipped:
# fenced blocks, indented blocks and `inline code`.
#
#   scripts/check-links.sh [FILE.md...]     (default README.md docs/*.md)
#
# Exits 1 naming each broken link as FILE:LINE: target (reason).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(README.md)
  for f in docs/*.md; do [ -e "$f" ] && files+=("$f"); done
fi

# The document's text without its code: fenced blocks, indented blocks (four
# spaces after a blank line, continuing while indented) and inline code spans,
# each removed line left blank so that line numbers stay right.
prose() {
  awk '
    /^[ \t]*(```|~~~)/ { fence = !fence; print ""; next }
    fence { print ""; next }
    /^    / && (prev_blank || in_block) { in_block = 1; print ""; next }
    { in_block = 0; prev_blank = ($0 ~ /^[ \t]*$/); gsub(/`[^`]*`/, ""); print }
  ' "$1"
}

# GitHub-style anchors of every heading in a document.
anchors() {
  awk '/^[ \t]*(```|~~~)/ { fence = !fence; next } !fence' "$1" | sed -n 's/^#\{1,6\}[ \t]\{1,\}//p' \
    | tr '[:upper:]' '[:lower:]' \
    | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

broken=0
report() { echo "$1:$2: $3 ($4)" >&2; broken=1; }

for file in "${files[@]}"; do
  dir=$(dirname "$file")
  lineno=0
  while IFS= read -r line; do
    lineno=$((lineno + 1))
    # Most lines link nothing: they cost no process (a fork per line made
    # this script take minutes).
    [[ "$line" == *']('* || "$line" =~ ^\ {0,3}\[[^]]+\]: ]] || continue
    targets=$(
      { printf '%s\n' "$line" | grep -oE '\]\([^)]*\)' | sed -e 's/^](//' -e 's/)$//' || true
        printf '%s\n' "$line" | sed -nE 's/^ {0,3}\[[^]]+\]:[ \t]+([^ \t]+).*/\1/p'
      } | sed -e 's/^<//' -e 's/>$//' -e 's/[ \t].*//'
    )
    [ -n "$targets" ] || continue
    while IFS= read -r target; do
      [ -n "$target" ] || continue
      # A scheme (https:, mailto:) is an address on the web, not checked here.
      if [[ "$target" =~ ^[a-zA-Z][a-zA-Z0-9+.-]*: ]]; then continue; fi
      path=${target%%#*}
      anchor=""
      [[ "$target" == *"#"* ]] && anchor=${target#*#}
      if [ -n "$path" ]; then
        resolved="$dir/$path"
        if [ ! -e "$resolved" ]; then
          report "$file" "$lineno" "$target" "no such file: $resolved"
          continue
        fi
      else
        resolved=$file
      fi
      if [ -n "$anchor" ] && [[ "$resolved" == *.md ]] && [ -f "$resolved" ]; then
        if ! anchors "$resolved" | grep -qxF -- "$anchor"; then
          report "$file" "$lineno" "$target" "no heading for #$anchor in $resolved"
        fi
      fi
    done <<<"$targets"
  done < <(prose "$file")
done

if [ "$broken" -ne 0 ]; then
  echo "broken links in the documents (above)" >&2
  exit 1
fi
echo "links: ${#files[@]} documents checked, every relative link resolves"
