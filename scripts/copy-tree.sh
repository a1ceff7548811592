#!/usr/bin/env bash
# Copies the project's own files from the tree $1 into the new directory $2, without build
# trees or what a build leaves: in a clone, the files git tracks or would track; in a tree
# without git (a release tarball), every file but those .gitignore names.
set -euo pipefail
source_tree=$1
copy=$2
mkdir "$copy"

if command -v git >/dev/null && git -C "$source_tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source_tree" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' file; do
      # A tracked file that was deleted in the work tree is left out.
      if [ -e "$source_tree/$file" ] || [ -L "$source_tree/$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -C "$source_tree" --null --no-recursion --files-from=- -cf - | tar -C "$copy" -xf -
  exit 0
fi

# .gitignore here holds only plain patterns: anchored ones (/build*/) name top-level paths,
# the others (*.swp) match anywhere.
excludes=(--exclude=./.git)
while IFS= read -r pattern; do
  case $pattern in '' | '#'*) continue ;; esac
  pattern=${pattern%/}
  if [[ $pattern == /* ]]; then
    excludes+=(--anchored "--exclude=.$pattern")
  else
    excludes+=(--no-anchored "--exclude=$pattern")
  fi
done <"$source_tree/.gitignore"
tar -C "$source_tree" "${excludes[@]}" -cf - . | tar -C "$copy" -xf -
