#!/usr/bin/env bash
# Pictures of each step of the README's walkthrough, taken from the real
# programs: the end-to-end test (tests/e2e) goes through a newcomer's flow
# (Demo provider, deployment, chat, Japanese, reset) on a virtual screen of
# the size ./dev run uses, and saves a picture at each step; pngquant makes
# them small enough to keep in the repository.
#
#   tools/walkthrough_shots.sh [folder]   (default docs/walkthrough)
#
# BUILD_DIR names the build folder (default build/, made by ./dev build).
# The test enters private namespaces of its own, which needs root or
# unprivileged user namespaces.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
OUT="${1:-$ROOT/docs/walkthrough}"

for tool in xvfb-run pngquant; do
  command -v "$tool" >/dev/null || { echo "walkthrough: $tool is missing (./dev deps)" >&2; exit 1; }
done
[ -f "$BUILD/build.ninja" ] || { echo "walkthrough: no build in $BUILD (./dev build)" >&2; exit 1; }
cmake --build "$BUILD" --target e2e_tests >/dev/null

shots="$(mktemp -d)"
trap 'rm -rf "$shots"' EXIT
if ! LUMBRA_SHOTS="$shots" xvfb-run -a -s "-screen 0 1280x800x24 -noreset" \
  "$BUILD/tests/e2e/e2e_tests" --gtest_brief=1 >"$shots/run.log" 2>&1; then
  grep -v '^Extracting' "$shots/run.log" >&2
  echo "walkthrough: the end-to-end run failed; no pictures were changed" >&2
  exit 1
fi
count="$(find "$shots" -name '*.png' | wc -l)"
if [ "$count" -eq 0 ]; then
  grep -v '^Extracting' "$shots/run.log" >&2
  echo "walkthrough: the run took no pictures (were the namespaces refused?)" >&2
  exit 1
fi
mkdir -p "$OUT"
for picture in "$shots"/*.png; do
  pngquant --quality=70-95 --speed 1 --strip --force \
    --output "$OUT/$(basename "$picture")" -- "$picture"
done
grep '^\[e2e\]' "$shots/run.log" || true
echo "walkthrough: $count pictures in $OUT"
