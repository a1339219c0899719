#!/usr/bin/env bash
# Every C++ file of the project as .clang-format lays it out; prints the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
# One clang-format run over all the files answers the usual case (nothing differs) in a second;
# only then is each file asked on its own, to name the ones that differ.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror >/dev/null 2>&1 && exit 0
off=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$off" ]; then
  echo "These files differ from .clang-format (run: clang-format -i FILE):"
  echo "$off"
  exit 1
fi
