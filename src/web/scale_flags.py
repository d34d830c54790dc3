#!/usr/bin/env python3
"""Scales country flags to the 20 x 15 pixels the pages show, at build time.

The source is Debian's public-domain iso-flags-png-320x240: each flag sits in a
transparent margin, which is cut off first so that the flag fills its 20 x 15
box; src/web/CMakeLists.txt embeds the results.
usage: scale_flags.py SOURCE_DIR OUT_DIR CODE...
"""
import sys
from pathlib import Path

from PIL import Image


def main() -> None:
    source, out, codes = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3:]
    out.mkdir(parents=True, exist_ok=True)
    for code in codes:
        with Image.open(source / f"{code}.png") as big:
            flag = big.convert("RGBA")
            flag = flag.crop(flag.getchannel("A").getbbox())
            small = flag.resize((20, 15), Image.LANCZOS)
        small.save(out / f"{code}.png", optimize=True)


if __name__ == "__main__":
    main()
