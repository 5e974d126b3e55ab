# Sourced by the benchmarks: one row of the summary table that bench/run.sh prints at the end.
# summary_row FIGURE PROJECT ANCHOR RATIO GOAL (appended to $KCM_BENCH_SUMMARY when it is set).
summary_row() {
  [ -n "${KCM_BENCH_SUMMARY:-}" ] || return 0
  local IFS=$'\t'
  printf '%s\n' "$*" >>"$KCM_BENCH_SUMMARY"
}
