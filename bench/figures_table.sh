#!/usr/bin/env bash
# Prints the figures the benchmarks of ./dev bench gathered, one line
# "name<TAB>value<TAB>unit<TAB>goal" each, as one table: every figure with its
# goal and whether this run met it, and by how much it missed. A goal is a
# comparison ("<= 1.10", "< 5"); a figure without one is tracked only.
#
#   bench/figures_table.sh <figures file>
set -euo pipefail

figures="${1:?usage: figures_table.sh <figures file>}"
if [ ! -s "$figures" ]; then
  echo "no figures were recorded"
  exit 0
fi
awk -F '\t' '
function shown(v) {
  if (v < 0) return "-" shown(-v)
  if (v >= 100) return sprintf("%.0f", v)
  if (v >= 10) return sprintf("%.1f", v)
  if (v >= 1) return sprintf("%.2f", v)
  return sprintf("%.3f", v)
}
function verdict(v, goal,   part, n, op, limit, ok, off) {
  n = split(goal, part, " ")
  if (n != 2) return "-"
  op = part[1]; limit = part[2] + 0
  if (op == "<=") ok = v <= limit
  else if (op == "<") ok = v < limit
  else if (op == ">=") ok = v >= limit
  else if (op == ">") ok = v > limit
  else return "?"
  if (ok) return "yes"
  if (limit == 0) return "no"
  off = (v - limit) / limit * 100
  return sprintf("no, %.0f %% %s", off < 0 ? -off : off, off > 0 ? "over" : "under")
}
{
  rows++
  name[rows] = $1
  value[rows] = shown($2 + 0) ($3 == "" ? "" : " " $3)
  goal[rows] = $4 == "" ? "-" : $4 ($3 == "" ? "" : " " $3)
  met[rows] = $4 == "" ? "-" : verdict($2 + 0, $4)
  if (length($1) > wide) wide = length($1)
  if (length(value[rows]) > wide_value) wide_value = length(value[rows])
  if (length(goal[rows]) > wide_goal) wide_goal = length(goal[rows])
}
END {
  format = "%-" wide "s  %-" wide_value "s  %-" wide_goal "s  %s\n"
  printf format, "figure", "value", "goal", "met"
  for (i = 1; i <= rows; i++) printf format, name[i], value[i], goal[i], met[i]
}' "$figures"
