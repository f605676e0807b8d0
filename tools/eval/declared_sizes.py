"""What is wrong with the sizes a WAV (RIFF or RF64) or AIFF file declares,
set against the bytes it really holds: its header, every chunk in it (the
chunks inside a LIST too) and the samples it promises. The same rules as the
C++ tools' check (tools/render/DeclaredSizes.cpp), so that a stem the renderer
would refuse is refused here first, in the same words; it reads headers only.
"""

import os
import struct


def _promised(frames):
    if frames is None:
        return "ends before the samples its header promises"
    return "ends before the %d samples its header promises" % frames


def _claims(what, claimed, holder):
    return "has %s that claims %d bytes, more than %s holds" % (what, claimed, holder)


def _name(kind):
    return '"%s"' % "".join(chr(b) if 0x20 <= b < 0x7f else "\\x%02x" % b for b in kind)


def _read(f, size, position, count):
    if position + count > size:
        return None
    f.seek(position)
    return f.read(count)


def _list_problem(f, size, position, end):
    position += 4
    while position + 8 <= end:
        kind, length = struct.unpack("<4sI", _read(f, size, position, 8))
        if length > end - position - 8:
            return _claims("a %s chunk" % _name(kind), length, "its LIST chunk")
        position += 8 + length + (length & 1)
    return None


def _wav_problem(f, size, head):
    holds = "the %d-byte file" % size
    rf64 = head[:4] == b"RF64"
    riff_size, position, data_size64, header = struct.unpack("<I", head[4:8])[0], 12, 0, "a RIFF header"
    if rf64:
        ds64 = _read(f, size, 12, 36)
        if ds64 is None or ds64[:4] != b"ds64" or struct.unpack("<I", ds64[4:8])[0] < 28:
            return None  # the readers find no chunk without one
        length = struct.unpack("<I", ds64[4:8])[0]
        if length > size - 20:
            return _claims('a "ds64" chunk', length, holds)
        riff_size, data_size64 = struct.unpack("<QQ", ds64[8:24])
        header, position = "an RF64 header", 20 + length + (length & 1)

    bytes_per_frame = 0
    end = min(size, riff_size + 8)
    while position + 8 <= end:
        kind, length = struct.unpack("<4sI", _read(f, size, position, 8))
        if rf64 and kind == b"data" and data_size64 > 0:
            length = data_size64
        # (Padding bytes are not counted: a last chunk of odd length often goes without one.)
        if length > size - position - 8:
            if kind != b"data":
                return _claims("a %s chunk" % _name(kind), length, holds)
            return _promised(length // bytes_per_frame if bytes_per_frame else None)
        if kind == b"fmt ":
            fmt = _read(f, size, position + 8, 16) if length >= 16 else None
            if fmt is None:
                return 'has a "fmt " chunk too short to say what its samples are'
            channels, bits = struct.unpack("<H", fmt[2:4])[0], struct.unpack("<H", fmt[14:16])[0]
            bytes_per_frame = channels * bits // 8
        elif kind == b"LIST":
            problem = _list_problem(f, size, position + 8, position + 8 + length)
            if problem:
                return problem
        position += 8 + length + (length & 1)

    if riff_size > size - 8 + 1:
        return _claims(header, riff_size, holds)
    return None


def _aiff_problem(f, size, head):
    holds = "the %d-byte file" % size
    form_size = struct.unpack(">I", head[4:8])[0]
    frames = sample_bytes = None
    bytes_per_frame = 0
    position, end = 12, min(size, form_size + 8)
    while position + 8 <= end:
        kind, length = struct.unpack(">4sI", _read(f, size, position, 8))
        if length > size - position - 8:
            if kind != b"SSND":
                return _claims("a %s chunk" % _name(kind), length, holds)
            return _promised(frames)
        if kind == b"COMM":
            comm = _read(f, size, position + 8, 18) if length >= 18 else None
            if comm is None:
                return 'has a "COMM" chunk too short to say what its samples are'
            channels, frames, bits = struct.unpack(">HIH", comm[:8])
            bytes_per_frame = channels * bits // 8
        elif kind == b"SSND":
            offset = _read(f, size, position + 8, 4) if length >= 8 else None
            if offset is None or struct.unpack(">I", offset)[0] > length - 8:
                return 'has an "SSND" chunk whose samples start past its end'
            sample_bytes = length - 8 - struct.unpack(">I", offset)[0]
        position += 8 + length + (length & 1)

    if frames is not None and sample_bytes is not None and bytes_per_frame > 0 \
            and frames > sample_bytes // bytes_per_frame:
        return _promised(frames)
    if form_size > size - 8 + 1:
        return _claims("a FORM header", form_size, holds)
    return None


def problem(path):
    """None when every size fits, or the file is neither a WAV nor an AIFF
    file (libsndfile then judges it alone); else what is wrong, phrased to
    follow the file's name."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(12)
        if len(head) == 12 and head[:4] in (b"RIFF", b"RF64") and head[8:12] == b"WAVE":
            return _wav_problem(f, size, head)
        if len(head) == 12 and head[:4] == b"FORM" and head[8:12] in (b"AIFF", b"AIFC"):
            return _aiff_problem(f, size, head)
    return None
