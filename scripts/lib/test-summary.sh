# Sourced by scripts/test.sh: adds up what ctest's JUnit reports say of each stage, so that
# the run ends with the counts over all stages and the reason of every skip.

summary_passed=0
summary_failed=0
summary_skipped=0
summary_lines=()
summary_skips=()

# The counts "passed failed skipped" of a report, then one line per skipped test: its name,
# a tab, and the reason its output gives (gtest's line after "Skipped", or a script's
# "SKIP: ..." or "skipped: ..." line).
junit_counts() {
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
      return s
    }
    function attribute(line, key) {
      if (!match(line, key "=\"[^\"]*\"")) return ""
      return substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
    }
    function finish() {
      if (name == "") return
      if (status == "run") passed++
      else if (status == "disabled" || skipped) {
        count++
        reasons[count] = unescape(name) "\t" (reason != "" ? unescape(reason) : "no reason given")
      } else failed++
      name = ""
    }
    /<testcase / {
      finish()
      name = attribute($0, "name"); status = attribute($0, "status")
      skipped = 0; reason = ""; next_is_reason = 0
      if (status == "disabled") reason = "disabled"
    }
    /<skipped/ { skipped = 1 }
    { line = $0; sub(/^[ \t]*<system-out>/, "", line) }
    next_is_reason { if (reason == "") reason = line; next_is_reason = 0 }
    line ~ /: Skipped$/ { next_is_reason = 1 }
    line ~ /^(SKIP|[Ss]kipped):? / && reason == "" {
      reason = line; sub(/^(SKIP|[Ss]kipped):? */, "", reason)
    }
    END {
      finish()
      print passed + 0, failed + 0, count + 0
      for (i = 1; i <= count; i++) print reasons[i]
    }
  ' "$1"
}

# Adds the report of one stage; a missing report (the stage did not get as far as its tests)
# counts as one failure.
summary_add() {
  local stage=$1 report=$2 counts passed failed skipped name reason
  if [ ! -s "$report" ]; then
    summary_failed=$((summary_failed + 1))
    summary_lines+=("$stage: no test report")
    return
  fi
  {
    read -r passed failed skipped
    while IFS=$'\t' read -r name reason; do
      summary_skips+=("$stage: $name: $reason")
    done
  } < <(junit_counts "$report")
  summary_passed=$((summary_passed + passed))
  summary_failed=$((summary_failed + failed))
  summary_skipped=$((summary_skipped + skipped))
  summary_lines+=("$stage: $passed passed, $failed failed, $skipped skipped")
}

# A stage that is one check of its own: passed or failed, and what failed.
summary_one() {
  local stage=$1 result=$2 why=${3:-}
  if [ "$result" = passed ]; then
    summary_passed=$((summary_passed + 1))
    summary_lines+=("$stage: passed")
  else
    summary_failed=$((summary_failed + 1))
    summary_lines+=("$stage: failed: $why")
  fi
}

# The closing lines: each stage, each skip and why, and last the totals alone on a line.
summary_print() {
  local line
  printf '\n== summary\n'
  for line in "${summary_lines[@]}"; do echo "$line"; done
  if [ ${#summary_skips[@]} -gt 0 ]; then
    echo "skipped, and why:"
    for line in "${summary_skips[@]}"; do echo "  $line"; done
  fi
  echo "$summary_passed passed, $summary_failed failed, $summary_skipped skipped"
}
