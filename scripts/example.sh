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

run() {
  echo
  echo "\$ vorn $*"
  "$vorn" "$@"
}
run c sources
run l sources.qel
run t sources.qel
run d sources.qel extracted
echo
diff -r sources extracted/sources && echo "extracted files are identical to the originals"
