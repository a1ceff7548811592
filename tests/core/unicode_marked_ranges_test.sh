#!/usr/bin/env bash
# The committed table of marked ranges is what the generator makes of Unicode's own files.
#   tests/core/unicode_marked_ranges_test.sh SOURCE_DIR [UNICODE_DIR]
# Exit code 77 (skipped) where UNICODE_DIR (by default /usr/share/unicode, from the Debian
# package unicode-data) lacks them.
set -euo pipefail
source_dir=$1
unicode_dir=${2:-/usr/share/unicode}
for file in DerivedCoreProperties.txt UnicodeData.txt; do
  if [ ! -r "$unicode_dir/$file" ]; then
    echo "skipped: no $unicode_dir/$file (the Debian package unicode-data installs it)"
    exit 77
  fi
done
table=$source_dir/common/core/unicode_marked_ranges.inc
if ! bash "$source_dir/scripts/unicode-marked-ranges.sh" "$unicode_dir" | diff -u "$table" -; then
  echo "$table differs from what scripts/unicode-marked-ranges.sh makes of $unicode_dir"
  exit 1
fi
echo "$table is what scripts/unicode-marked-ranges.sh makes of $unicode_dir"
