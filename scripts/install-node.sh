#!/usr/bin/env bash
# Installs the console's npm packages (fonts, test tools) from the lock file, once per lock file change,
# then copies the font files the page serves into src/assets/fonts/ (not committed: they come from npm).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f package.json ] || exit 0
stamp=node_modules/.orvanel-lock
if ! { [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; }; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

# Roboto's variable files, one per Unicode subset, in the order styles_fonts.css numbers them.
roboto=node_modules/@fontsource-variable/roboto/files
icons=node_modules/@fontsource/material-icons-outlined/files
fonts=src/assets/fonts
mkdir -p "$fonts"
i=1
for subset in cyrillic-ext cyrillic greek-ext greek math symbols vietnamese latin-ext latin; do
  cp -p "$roboto/roboto-$subset-wght-normal.woff2" "$fonts/roboto_$i.woff2"
  i=$((i + 1))
done
cp -p "$icons/material-icons-outlined-latin-400-normal.woff2" "$fonts/material_icons_1.woff2"
