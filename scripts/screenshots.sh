#!/usr/bin/env bash
# Copies the chosen screenshots the browser tests wrote into the build
# folder into docs/, where the guides show them: the list, the watch page and
# the play page, each on a computer (1280 x 800) and on a phone (390 x 844,
# touch). Run by hand after the tests, when the pages' look changed:
#
#   ctest --test-dir build -R 'MetaBrowser.PagesOnAPhoneAndAComputer|MetaNewcomer' --output-on-failure
#   scripts/screenshots.sh [BUILD_DIR]
#
# The scenes use friendly names; the tests of hostile text (markup and
# odd bytes as nicknames, chat and descriptions) keep their screenshots in
# the build folder only.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"

# docs/NAME <- build/FILE: the test that writes it.
shots=(
  "meta-list.png newcomer-list-desktop.png MetaNewcomer.PlayNowSeatsAgainstAWaitingBot"
  "meta-list-phone.png newcomer-list-phone.png MetaNewcomer.PlayNowSeatsAgainstAWaitingBot"
  "watch.png watch-desktop.png MetaBrowser.PagesOnAPhoneAndAComputer"
  "watch-phone.png watch-phone.png MetaBrowser.PagesOnAPhoneAndAComputer"
  "play.png newcomer-computer-desktop.png MetaNewcomer.TouchGameAgainstTheComputer"
  "play-phone.png newcomer-computer-phone.png MetaNewcomer.TouchGameAgainstTheComputer"
)
missing=0
for shot in "${shots[@]}"; do
  read -r doc file test <<<"$shot"
  if [ ! -f "$build/$file" ]; then
    echo "no $build/$file: run $test first" >&2
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
for shot in "${shots[@]}"; do
  read -r doc file test <<<"$shot"
  cp "$build/$file" "docs/$doc"
  echo "docs/$doc <- $build/$file"
done
