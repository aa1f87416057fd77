#!/usr/bin/env bash
# Fails when clang-tidy (.clang-tidy) reports anything in a project .cpp or in the project headers
# it includes. Runs over every file, in parallel, from a compilation database of its own in
# build/tidy, configured with the clang build's options (configuring writes the generated headers;
# nothing is compiled). Extra arguments go to run-clang-tidy (e.g. -fix, or a file regex).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
start=$SECONDS
build="${KORVANE_BUILD_DIR:-$root/build}/tidy"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKORVANE_WERROR=ON -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON -DKORVANE_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# A tracked .cpp that no target compiles would be skipped silently. Sources that need a library
# this system lacks (libei before Debian 13) are named by their folder's unbuilt-sources.txt.
mapfile -t missing < <(comm -23 <(git ls-files '*.cpp' | sed "s|^|$root/|" | sort) \
  <( {
    python3 -c 'import json,sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
      "$build/compile_commands.json"
    find "$build" -name unbuilt-sources.txt -exec cat {} +
  } | sort -u))
if [ ${#missing[@]} -gt 0 ]; then
  printf '  not in the compilation database: %s\n' "${missing[@]#"$root/"}"
  echo "tidy: every tracked .cpp must belong to a target" >&2
  exit 1
fi

# Code generated into the build tree (Qt's moc and rcc output) is not ours to tidy: run over a copy
# of the database without it.
python3 - "$build" "$root" <<'PY'
import json, os, sys
build, root = sys.argv[1], sys.argv[2]
entries = json.load(open(os.path.join(build, "compile_commands.json")))
ours = [e for e in entries
        if os.path.realpath(e["file"]).startswith(os.path.realpath(root) + os.sep)
        and not os.path.realpath(e["file"]).startswith(os.path.realpath(build) + os.sep)]
os.makedirs(os.path.join(build, "sources"), exist_ok=True)
json.dump(ours, open(os.path.join(build, "sources", "compile_commands.json"), "w"), indent=1)
PY

# The header filter of .clang-tidy, anchored here so that a checkout under a folder named like
# one of ours (e.g. /work/main) does not let build/ in.
filter="$(sed -n "s/^HeaderFilterRegex: *'\(.*\)'$/\1/p" .clang-tidy)"
anchored="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')$filter"

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
run-clang-tidy -quiet -j "$(nproc)" -p "$build/sources" -header-filter="$anchored" "$@" >"$report" 2>&1 ||
  status=$?
# Keep the findings only: no colours, invocations or per-file warning counts.
sed 's/\x1b\[[0-9;]*m//g' "$report" |
  grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$)' || true
elapsed=$((SECONDS - start))
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above (${elapsed}s)" >&2
  exit 1
fi
echo "tidy: clean (${elapsed}s)"
