#!/usr/bin/env bash
# Builds the page and measures its size and speed in Debian's headless Chromium (README's
# figures). Usage: web/measure.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash web/build.sh
CODAVEL_SOURCE="../shared/data/office/vba-web/modules/WebHelpers.bas" \
  bash web/node.sh web/measure.mjs "$@"
