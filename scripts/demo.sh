#!/usr/bin/env bash
# A short tour of qel-d for a newcomer: the version report, a contained run with its flight
# journal, and a run that is killed and rolled back.
set -uo pipefail
build=${1:?build dir}
qel="$(cd "$build" && pwd)/qel-d"
helpers="$(cd "$build" && pwd)/helpers"
demo=$(mktemp -d "${TMPDIR:-/tmp}/qel-demo-XXXXXX")
trap 'rm -rf "$demo"' EXIT
ws="$demo/workspace"
mkdir -p "$ws"
cp "$helpers/qel-helper-files" "$ws/edit-files"
echo "the original notes" > "$ws/notes.txt"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

step "1. What is this build?"
show "$qel" version

step "2. A contained run: the command runs inside the workspace, its journal is hash-chained"
show "$qel" wrap --workspace "$ws" --record-dir "$demo/records" --rollback -- ./edit-files write:hello.txt:hi
echo "(exit status $?)"
echo "The flight journal, one canonical JSON entry per line:"
cat "$demo/records/flight.jsonl"

step "3. A run that overstays its time limit is ended, and the workspace is rolled back"
echo "The child rewrites notes.txt, creates draft.txt, then hangs; the limit is 1 second."
show "$qel" wrap --workspace "$ws" --record-dir "$demo/records" --rollback --timeout 1s -- \
  ./edit-files write:notes.txt:scribbled write:draft.txt:half-done sleep:60000
echo "(exit status $?)"
echo "notes.txt now reads: $(cat "$ws/notes.txt")"
[ -e "$ws/draft.txt" ] && echo "draft.txt is still there" || echo "draft.txt is gone"
tail -n 1 "$demo/records/flight.jsonl"

step "4. Ctrl-C pulls the manual kill switch"
"$qel" wrap --workspace "$ws" --rollback -- ./edit-files write:notes.txt:scribbled sleep:60000 &
pid=$!
sleep 1
printf '$ kill -INT %s   (what Ctrl-C sends)\n' "$pid"
kill -INT "$pid"
wait "$pid"
echo "(exit status $?)"
echo "notes.txt now reads: $(cat "$ws/notes.txt")"

step "5. Paths outside the workspace are refused before anything starts"
show "$qel" wrap --workspace "$ws" -- ./edit-files ../elsewhere
echo "(exit status $?)"

step "Summary"
cat <<TXT
- wrap ran each command in a containment that ends its whole process tree, with only the
  environment it was given and its path arguments confined to the workspace;
- --record-dir kept a hash-chained journal of each run's start and end;
- a timeout or Ctrl-C ended the run (status 1) and --rollback put the workspace back as it was;
- anything outside the workspace was refused with a clear message (status 1).
Run 'make test' for the whole suite, or '$qel --help' for every command.
TXT
