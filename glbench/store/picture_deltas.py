"""A picture kept as its difference from another (its base): the pixels of the two XORed,
compressed. screens' picture differs from run to run only where its text shows a memory
address, so the difference of two is mostly zeros and packs to a small share of a PNG.

Lossless to the byte: a picture is kept as a difference only where restoring it (the base's
pixels XORed back, encoded as the runner encodes its PNGs) gives its very bytes, so it
keeps its SHA-256; a picture another encoder wrote is kept whole."""

from __future__ import annotations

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
    packed = zlib.compress((mine ^ theirs).tobytes(), 9)
    if len(packed) > MOST_SHARE * len(picture) or restore(packed, base) != picture:
        return None
    return packed


def restore(packed: bytes, base: bytes) -> bytes:
    """The picture a difference was taken of, from the same base."""
    import numpy as np
    theirs = decode_png(base)
    difference = np.frombuffer(zlib.decompress(packed), dtype=np.uint8).reshape(theirs.shape)
    return png_bytes(theirs ^ difference)
