"""The programs' pictures: a window's content read from the X server (Xlib's XGetImage,
through ctypes), kept as PNG, and how far two pictures differ.

A capture happens while the program is paused, between frames: it reads what the server
holds and adds nothing to any timed frame."""

from __future__ import annotations

import ctypes
import ctypes.util
import dataclasses
import io
from pathlib import Path
from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:  # numpy and PIL are imported where pixels are handled: not for --help
    import numpy as np
    from numpy.typing import NDArray

    Pixels = NDArray[np.uint8]  # height x width x 3: red, green, blue, 0..255

# A pixel differs when a colour channel differs by more than this (of 255): rounding in one
# driver's lighting or blending is not a different picture.
CHANNEL_TOLERANCE = 16
# Pictures differ when more than this share of their pixels differ.
DIFFERENT_SHARE = 0.01

METRIC = (f"share of pixels with a channel differing by more than {CHANNEL_TOLERANCE}/255; "
          f"over {DIFFERENT_SHARE:.0%} is a different picture")

Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class CaptureError(RuntimeError):
    """The window's content could not be read."""


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XWindowAttributes(ctypes.Structure):
    # Only the leading fields are read; the buffer is made large enough for the rest.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("rest", ctypes.c_char * 256)]


def _xlib() -> ctypes.CDLL:
    xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(_XWindowAttributes)]
    xlib.XGetImage.restype = ctypes.POINTER(_XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
    return xlib


def _channel(pixels: NDArray[np.uint32], mask: int) -> Pixels:
    """One colour channel of packed pixels, scaled to 0..255."""
    import numpy as np
    if mask == 0:
        return np.zeros(pixels.shape, dtype=np.uint8)
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    values = (pixels >> np.uint32(shift)) & np.uint32(top)
    scaled: Pixels = np.round(values * (255.0 / top)).astype(np.uint8)
    return scaled


def capture_window(display: str, window: str) -> Pixels:
    """The window's pixels as an array of height x width x 3 (red, green, blue, 0..255)."""
    import numpy as np
    xlib = _xlib()
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise CaptureError(f"cannot open display {display}")
    try:
        attributes = _XWindowAttributes()
        if not xlib.XGetWindowAttributes(connection, int(window, 0), ctypes.byref(attributes)):
            raise CaptureError(f"no window {window}")
        image = xlib.XGetImage(connection, int(window, 0), 0, 0, attributes.width,
                               attributes.height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise CaptureError(f"XGetImage failed for window {window}")
        try:
            x = image.contents
            if x.bits_per_pixel != 32:
                raise CaptureError(f"{x.bits_per_pixel} bits per pixel are not read")
            size = x.bytes_per_line * x.height
            raw = np.frombuffer(ctypes.string_at(x.data, size), dtype=np.uint8)
            rows = raw.reshape(x.height, x.bytes_per_line)[:, :x.width * 4]
            order = "<" if x.byte_order == 0 else ">"
            pixels = rows.copy().view(f"{order}u4").reshape(x.height, x.width)
            planes: Pixels = np.dstack([_channel(pixels, x.red_mask),
                                        _channel(pixels, x.green_mask),
                                        _channel(pixels, x.blue_mask)])
            return planes
        finally:
            xlib.XDestroyImage(image)
    finally:
        xlib.XCloseDisplay(connection)


def png_bytes(pixels: Pixels) -> bytes:
    from PIL import Image
    out = io.BytesIO()
    Image.fromarray(pixels, "RGB").save(out, format="png")
    return out.getvalue()


def save_png(pixels: Pixels, path: Path) -> Path:
    path.write_bytes(png_bytes(pixels))
    return path


def decode_png(data: bytes) -> Pixels:
    """A PNG's pixels as height x width x 3, 0..255, whatever its own colour type."""
    import numpy as np
    from PIL import Image
    with Image.open(io.BytesIO(data)) as image:
        rgb: Pixels = np.asarray(image.convert("RGB"), dtype=np.uint8)
    return rgb


def load_png(path: Path) -> Pixels:
    return decode_png(path.read_bytes())


@dataclasses.dataclass(frozen=True)
class PictureDifference:
    share: Optional[float]  # of pixels differing beyond the tolerance; None: not comparable
    reason: Optional[str] = None  # why they could not be compared

    @property
    def different(self) -> bool:
        return self.share is not None and self.share > DIFFERENT_SHARE


def difference(first: Pixels, second: Pixels,
               bottom_rows: Optional[int] = None) -> PictureDifference:
    """How far two pictures differ; only their bottom rows, where given."""
    if bottom_rows is not None:
        first, second = first[-bottom_rows:], second[-bottom_rows:]
    import numpy as np
    if first.shape != second.shape:
        return PictureDifference(None, f"sizes differ: {first.shape[1]} x {first.shape[0]} "
                                       f"against {second.shape[1]} x {second.shape[0]}")
    gap = np.abs(first.astype(np.int16) - second.astype(np.int16)).max(axis=2)
    return PictureDifference(float((gap > CHANNEL_TOLERANCE).mean()))


def difference_map(first: Pixels, second: Pixels) -> Pixels:
    """Where two pictures differ: white where they differ beyond the tolerance, the first
    picture dimmed elsewhere."""
    import numpy as np
    gap = np.abs(first.astype(np.int16) - second.astype(np.int16)).max(axis=2)
    dimmed = (first // 4).astype(np.uint8)
    dimmed[gap > CHANNEL_TOLERANCE] = 255
    return dimmed
