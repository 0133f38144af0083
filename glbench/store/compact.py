"""A run's sessions kept compactly: every session's record in one compressed value, and
every session's frames in another, rather than a row a session and a row a frame (a lab's
year is tens of millions of frames). Frames are timed in whole milliseconds, so a
session's times pack as small whole numbers, triangles' counts beside them, and the run's
blocks compress together (zlib). What is not in whole milliseconds (an older suite's JSON,
made-up runs) is kept exactly all the same, as doubles.

A session's block, little-endian:
    kind (1 byte)      1: whole ms (int32); 3: whole ms under 65.536 s (uint16), positions
                       1, 2, ... in both; 2: positions (int32) and seconds (float64)
    count (4 bytes)    frames
    triangles (1 byte) 1 where frames have their counts (int32 each, after the times; -1
                       for a frame without one)
A run's frames: each session's block after its length (4 bytes), in the sessions' order.
"""

from __future__ import annotations

import array
import json
import struct
import sys
import zlib
from typing import Any, Optional

from glbench.record import Sample

WHOLE_MS, AS_THEY_ARE, SHORT_MS = 1, 2, 3
NO_COUNT = -1  # a frame without its triangles' count, among frames with one
HEADER = struct.Struct("<BIB")
LENGTH = struct.Struct("<I")


def _little(values: array.array) -> bytes:  # type: ignore[type-arg]
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def _read(typecode: str, data: bytes) -> list[Any]:
    values = array.array(typecode)
    values.frombytes(data)
    if sys.byteorder != "little":
        values.byteswap()
    return list(values)


def whole_milliseconds(seconds: float) -> Optional[int]:
    """seconds as whole milliseconds, where it is one (to a millionth of one)."""
    ms = round(seconds * 1000)
    return ms if abs(seconds * 1000 - ms) < 1e-6 and 0 <= ms < 2 ** 31 else None


def session_block(samples: list[Sample]) -> bytes:
    counts = [s.triangles for s in samples]
    with_triangles = any(c is not None for c in counts)
    ms = [whole_milliseconds(s.seconds) for s in samples]
    whole = (all(m is not None for m in ms)
             and [s.position for s in samples] == list(range(1, len(samples) + 1)))
    short = whole and all((m or 0) < 2 ** 16 for m in ms)
    kind = SHORT_MS if short else WHOLE_MS if whole else AS_THEY_ARE
    parts = [HEADER.pack(kind, len(samples), with_triangles)]
    if whole:
        parts.append(_little(array.array("H" if short else "i", [int(m or 0) for m in ms])))
    else:
        parts.append(_little(array.array("i", [s.position for s in samples])))
        parts.append(_little(array.array("d", [s.seconds for s in samples])))
    if with_triangles:
        parts.append(_little(array.array("i", [NO_COUNT if c is None else c for c in counts])))
    return b"".join(parts)


def read_block(raw: bytes, at: int) -> list[Sample]:
    kind, count, with_triangles = HEADER.unpack_from(raw, at)
    at += HEADER.size
    if kind in (WHOLE_MS, SHORT_MS):
        width, code = (2, "H") if kind == SHORT_MS else (4, "i")
        seconds = [ms / 1000 for ms in _read(code, raw[at:at + width * count])]
        positions = list(range(1, count + 1))
        at += width * count
    else:
        positions = [int(p) for p in _read("i", raw[at:at + 4 * count])]
        seconds = _read("d", raw[at + 4 * count:at + 12 * count])
        at += 12 * count
    counts: list[Optional[int]] = ([None if c == NO_COUNT else int(c)
                                    for c in _read("i", raw[at:at + 4 * count])]
                                   if with_triangles else [None] * count)
    return [Sample(p, s, c) for p, s, c in zip(positions, seconds, counts)]


def pack_frames(sessions: list[list[Sample]]) -> bytes:
    """Every session's frames, in order, as one compressed value."""
    blocks = [session_block(samples) for samples in sessions]
    return zlib.compress(b"".join(LENGTH.pack(len(b)) + b for b in blocks), 9)


def unpack_frames(data: bytes) -> list[list[Sample]]:
    raw = zlib.decompress(data)
    sessions, at = [], 0
    while at < len(raw):
        (length,) = LENGTH.unpack_from(raw, at)
        sessions.append(read_block(raw, at + LENGTH.size))
        at += LENGTH.size + length
    return sessions


def pack_records(records: list[dict[str, Any]]) -> bytes:
    """Records (the sessions' JSON without their frames) as one compressed value."""
    return zlib.compress(json.dumps(records, separators=(",", ":")).encode(), 9)


def unpack_records(data: bytes) -> list[dict[str, Any]]:
    records: list[dict[str, Any]] = json.loads(zlib.decompress(data))
    return records
