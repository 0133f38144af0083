"""A picture kept as its difference from another (its base): the pixels of the two XORed,
compressed. screens' picture differs from run to run where its text block differs (a
memory address, and more: 7 to 17% of the pixels of two real runs' pictures), in patterns
that repeat far apart in the image, so the difference is compressed with bzip2, whose
block sort finds them: measured on real screens pictures of 53 KB (PNG), their differences
packed to 0.6-8.8 KB with bzip2, 2-3 KB with xz and 24-132 KB with zlib, whose 32 KB window
cannot reach back a row of the image.

Lossless to the byte: a picture is kept as a difference only where restoring it (the base's
pixels XORed back, encoded as the runner encodes its PNGs) gives its very bytes, so it
keeps its SHA-256; a picture another encoder wrote is kept whole."""

from __future__ import annotations

import bz2
import zlib
from typing import Optional

from glbench.programs.pictures import decode_png, png_bytes

# A difference is kept only where it is at most this share of the whole picture's size.
MOST_SHARE = 0.5


def size_of(data: bytes) -> Optional[tuple[int, int]]:
    """A PNG's width and height; None where it is not one PIL can read."""
    import io

    from PIL import Image, UnidentifiedImageError
    try:
        with Image.open(io.BytesIO(data)) as image:
            width, height = image.size
            return int(width), int(height)
    except (UnidentifiedImageError, OSError, ValueError):
        return None


def delta(picture: bytes, base: bytes) -> Optional[bytes]:
    """The picture as its difference from base, or None where that would not restore it
    byte for byte, or would not be much smaller than the picture itself."""
    try:
        mine, theirs = decode_png(picture), decode_png(base)
    except (OSError, ValueError):
        return None
    if mine.shape != theirs.shape:
        return None
    packed = bz2.compress((mine ^ theirs).tobytes(), 9)
    if len(packed) > MOST_SHARE * len(picture) or restore(packed, base) != picture:
        return None
    return packed


def restore(packed: bytes, base: bytes) -> bytes:
    """The picture a difference was taken of, from the same base."""
    import numpy as np
    theirs = decode_png(base)
    # Differences kept before bzip2 was chosen were packed with zlib.
    unpacked = bz2.decompress(packed) if packed.startswith(b"BZh") else zlib.decompress(packed)
    difference = np.frombuffer(unpacked, dtype=np.uint8).reshape(theirs.shape)
    return png_bytes(theirs ^ difference)
