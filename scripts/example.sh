#!/usr/bin/env bash
# Builds vorn and shows it at work on an example folder (the project's own
# sources): compress, list, test, extract, then compares the extracted
# files with the originals byte for byte. Everything happens in
# build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
vorn="$PWD/build/vorn"
demo="$PWD/build/example"
rm -rf "$demo"
mkdir -p "$demo/sources"
cp -r README.md cli scripts "$demo/sources/"
cd "$demo"

# The default level while every codec it needs is built; otherwise the
# first that works ("-fast"), and the store codec as the last resort.
level=()
for candidate in "" "-fast" "-codec=store"; do
  set +e
  # Exit code 1 (usage) means a codec of that level is missing; compressing
  # a path that does not exist fails later (2) without writing anything.
  "$vorn" c $candidate no-such-input >/dev/null 2>&1
  code=$?
  set -e
  if [[ $code -ne 1 ]]; then
    [[ -n "$candidate" ]] && level=("$candidate")
    break
  fi
done

if [[ ${#level[@]} -gt 0 ]]; then
  echo "(using ${level[0]}: the default level's codecs are not all in this build yet)"
fi

run() {
  echo
  echo "\$ vorn $*"
  "$vorn" "$@"
}
run c "${level[@]}" sources
run l "${level[@]}" sources.qel
run t "${level[@]}" sources.qel
run d "${level[@]}" sources.qel extracted
echo
diff -r sources extracted/sources && echo "extracted files are identical to the originals"
