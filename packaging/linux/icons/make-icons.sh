#!/bin/sh
# Renders vyre-runner.svg into the committed 128 and 256 pixel icons (run
# after changing the drawing; needs rsvg-convert from librsvg2-bin). The
# smaller sizes are made from the brand image at build time.
set -eu
cd "$(dirname "$0")"
for size in 128 256; do
    rsvg-convert -w "$size" -h "$size" vyre-runner.svg -o "vyre-runner-$size.png"
done
