"""Korvandel streams from Python, over the C interface of libkorvandel.

One-shot calls, streaming objects in the shape of the standard library's
codecs (lzma, bz2, zlib, compression.zstd), and files in the shape of
gzip.open, on the standard library alone (ctypes):

    import korvandel

    packed = korvandel.compress(data)          # the bytes `Korvandel FILE` writes
    assert korvandel.decompress(packed) == data

    with korvandel.open("log.korv", "wt", encoding="utf-8") as f:
        f.write("a line\\n")                    # a checked file, block by block
    with korvandel.open("log.korv", "rt", encoding="utf-8") as f:
        for line in f:                         # each block verified before it is read
            ...

    compressor = korvandel.Compressor()        # checked, as korv writes
    stream = compressor.compress(part) + compressor.compress(more) + compressor.flush()
    decompressor = korvandel.Decompressor()
    first = decompressor.decompress(stream, max_length=1 << 20)

Everything the input can make fail raises KorvandelError: status is the
library's name of the failure ("invalid stream", "check failed",
"incomplete stream", ...), and for a damaged checked stream fault, block and
offset tell what failed where. No call allocates from a size a stream claims
before that size is known to be possible (a stream expands at most 8 times)
or allowed (max_output_size, max_length).

The library is found where the KORVANDEL_LIBRARY environment variable points,
else beside this file, in the library folder of the prefix this file is
installed in, and by the system's loader (the soname libkorvandel.so.2).
The long calls run without the global interpreter lock, so that threads
compress and decompress at once.
"""

from __future__ import annotations

import builtins
import collections
import ctypes
import io
import os
import pathlib
import sys
import sysconfig
from typing import BinaryIO, Callable, List, Optional, Union

__version__ = "1.5.0"

__all__ = [
    "KorvandelError",
    "Compressor",
    "Decompressor",
    "KorvandelFile",
    "compress",
    "decompress",
    "decompressed_size",
    "info",
    "StreamInfo",
    "BlockInfo",
    "compress_bound",
    "compress_memory",
    "open",
    "library_version",
    "library_path",
    "MAX_BUFFER_SIZE",
    "DEFAULT_BLOCK_SIZE",
    "DEFAULT_CHECKED_BLOCK_SIZE",
    "MIN_LEVEL",
    "EXACT_LEVEL",
    "DEFAULT_LEVEL",
    "MAX_LEVEL",
    "MAX_EXPANSION",
]

#: Anything with the buffer protocol: bytes, bytearray, memoryview, array, mmap.
BytesLike = Union[bytes, bytearray, memoryview]
#: A file name, or a file object opened in binary mode.
FileLike = Union[str, bytes, "os.PathLike[str]", BinaryIO]

# ---------------------------------------------------------------------------
# The library

_SONAME = "libkorvandel.so.2"
# The oldest library that has every call this module makes.
_OLDEST_LIBRARY = 10400


def _library_candidates() -> List[str]:
    """Where the library is looked for, in order: the one path
    KORVANDEL_LIBRARY names, or beside this file, the library folders of the
    prefix this file is installed in, then the soname for the loader."""
    chosen = os.environ.get("KORVANDEL_LIBRARY")
    if chosen:
        return [chosen]
    here = pathlib.Path(__file__).resolve().parent
    candidates = [str(here / _SONAME)]
    # PREFIX/lib/pythonX.Y/site-packages, or Debian's PREFIX/lib/python3/dist-packages:
    # a prefix install puts the library into PREFIX's own library folder.
    if (here.name in ("site-packages", "dist-packages") and
            here.parent.name.startswith("python") and len(here.parents) >= 3):
        prefix = here.parents[2]
        folders = [here.parents[1].name, "lib", "lib64"]
        multiarch = sysconfig.get_config_var("MULTIARCH")
        if multiarch:
            folders.append(os.path.join("lib", multiarch))
        for folder in folders:
            path = str(prefix / folder / _SONAME)
            if path not in candidates:
                candidates.append(path)
    candidates.append(_SONAME)
    return candidates


def _load_library() -> "tuple[ctypes.CDLL, str]":
    tried = []
    for candidate in _library_candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append("%s: no such file" % candidate)
            continue
        try:
            # CDLL, not PyDLL: every foreign call releases the global
            # interpreter lock while it runs.
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s: %s" % (candidate, error))
            continue
        number = getattr(library, "korvandel_version_number", None)
        if number is None:
            tried.append("%s: not a Korvandel library" % candidate)
            continue
        number.restype = ctypes.c_uint
        number.argtypes = []
        found = number()
        if found < _OLDEST_LIBRARY or not hasattr(library, "korvandel_max_level"):
            tried.append("%s: version %d.%d.%d, older than this module needs (%s)" % (
                candidate, found // 10000, found // 100 % 100, found % 100, __version__))
            continue
        return library, candidate
    raise ImportError(
        "korvandel: cannot load the Korvandel library %s (install libkorvandel2, or set "
        "KORVANDEL_LIBRARY to the library's path); tried:\n  %s" % (_SONAME, "\n  ".join(tried)))


_lib, _lib_path = _load_library()


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class _Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("size", ctypes.c_size_t)]


class _ProgressSink(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("report", ctypes.c_void_p)]


class _Options(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("threads", ctypes.c_uint),
        ("memory_limit", ctypes.c_size_t),
        ("workspace", ctypes.c_void_p),
        ("workspace_size", ctypes.c_size_t),
        ("progress", _ProgressSink),
        ("stats", ctypes.c_void_p),
        ("block_size", ctypes.c_size_t),
        ("level", ctypes.c_int),
        ("framing", ctypes.c_size_t),
    ]


class _CheckReport(ctypes.Structure):
    _fields_ = [("fault", ctypes.c_int), ("block", ctypes.c_uint64),
                ("offset", ctypes.c_uint64)]


class _CheckState(ctypes.Structure):
    _fields_ = [
        ("report", _CheckReport),
        ("final_bytes", ctypes.c_uint64),
        ("unchecked_bytes", ctypes.c_uint64),
        ("frames", ctypes.c_uint64),
        ("blocks", ctypes.c_uint64),
        ("block_size", ctypes.c_uint32),
    ]


_READ_AT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p,
                            ctypes.c_size_t)


class _StreamSource(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("read_at", _READ_AT)]


class _StreamIndex(ctypes.Structure):
    _fields_ = [
        ("frames", ctypes.c_uint64),
        ("blocks", ctypes.c_uint64),
        ("decoded_size", ctypes.c_uint64),
        ("checked_offset", ctypes.c_uint64),
        ("largest_block", ctypes.c_uint32),
        ("largest_block_stream", ctypes.c_uint32),
    ]


class _FrameIndex(ctypes.Structure):
    _fields_ = [
        ("frame_offset", ctypes.c_uint64),
        ("frame_size", ctypes.c_uint64),
        ("blocks", ctypes.c_uint64),
        ("decoded_size", ctypes.c_uint64),
        ("block_size", ctypes.c_uint32),
        ("largest_block", ctypes.c_uint32),
        ("largest_block_stream", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
    ]


class _IndexedBlock(ctypes.Structure):
    _fields_ = [
        ("stream_offset", ctypes.c_uint64),
        ("decoded_offset", ctypes.c_uint64),
        ("stream_size", ctypes.c_uint32),
        ("decoded_size", ctypes.c_uint32),
    ]


class _InBuffer(ctypes.Structure):
    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class _OutBuffer(ctypes.Structure):
    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


_size = ctypes.c_size_t
_pointer = ctypes.c_void_p
_status_name = _declare("korvandel_status_name", ctypes.c_char_p, ctypes.c_int)
_version_string = _declare("korvandel_version_string", ctypes.c_char_p)
_min_level = _declare("korvandel_min_level", ctypes.c_int)
_default_level = _declare("korvandel_default_level", ctypes.c_int)
_max_level = _declare("korvandel_max_level", ctypes.c_int)
_default_block_size = _declare("korvandel_default_block_size", _size)
_default_checked_block_size = _declare("korvandel_default_checked_block_size", _size)
_max_buffer_size = _declare("korvandel_max_buffer_size", _size)
_compress_bound = _declare("korvandel_compress_bound", _size, _size)
_checked_compress_bound = _declare("korvandel_checked_compress_bound", _size, _size, _size)
_compress_blocks_memory = _declare("korvandel_compress_blocks_memory", _size, _size,
                                   ctypes.c_uint, ctypes.c_int)
_compress_with_options = _declare(
    "korvandel_compress_with_options", _Result, _pointer, _size, _pointer, _size,
    ctypes.POINTER(_Options))
_decompress = _declare("korvandel_decompress", _Result, _pointer, _size, _pointer, _size)
_decompressed_size = _declare("korvandel_decompressed_size", _Result, _pointer, _size)
_create_compressor = _declare("korvandel_create_compressor", _pointer,
                              ctypes.POINTER(_Options))
_free_compressor = _declare("korvandel_free_compressor", None, _pointer)
_compressor_compress = _declare(
    "korvandel_compressor_compress", _Result, _pointer, _pointer, _size, _pointer, _size)
_compress_stream = _declare(
    "korvandel_compress_stream", _Result, _pointer, ctypes.POINTER(_InBuffer),
    ctypes.POINTER(_OutBuffer), ctypes.c_int)
_reset_compressor = _declare("korvandel_reset_compressor", None, _pointer)
_create_stream_decoder = _declare("korvandel_create_stream_decoder", _pointer)
_free_stream_decoder = _declare("korvandel_free_stream_decoder", None, _pointer)
_set_stream_checks = _declare("korvandel_set_stream_checks", ctypes.c_int, _pointer,
                              ctypes.c_int)
_decompress_stream = _declare(
    "korvandel_decompress_stream", _Result, _pointer, ctypes.POINTER(_InBuffer),
    ctypes.POINTER(_OutBuffer))
_decompress_stream_end = _declare(
    "korvandel_decompress_stream_end", _Result, _pointer, ctypes.POINTER(_OutBuffer))
_stream_fault_name = _declare("korvandel_stream_fault_name", ctypes.c_char_p, ctypes.c_int)
_stream_decoder_checks = _declare("korvandel_stream_decoder_checks", _CheckState, _pointer)
_read_stream_index = _declare(
    "korvandel_read_stream_index", _Result, ctypes.POINTER(_StreamSource), ctypes.c_uint64,
    ctypes.POINTER(_StreamIndex), ctypes.POINTER(_CheckReport))
_read_frame_index = _declare(
    "korvandel_read_frame_index", _Result, ctypes.POINTER(_StreamSource), ctypes.c_uint64,
    ctypes.POINTER(_FrameIndex), ctypes.POINTER(_IndexedBlock), _size,
    ctypes.POINTER(_CheckReport))
_decompress_checked = _declare(
    "korvandel_decompress_checked", _Result, _pointer, _size, _pointer, _size, ctypes.c_uint,
    ctypes.POINTER(_CheckReport))

#: The lowest compression level (the fastest), as the library tells it.
MIN_LEVEL: int = _min_level()
#: Level 0: the exact greedy ladder, the Korvandel tool's stream, and what a
#: level left at 0 gives.
EXACT_LEVEL: int = 0
#: korv's level when given none, as the library tells it: a hash level within
#: 2% of the exact ladder's size at some ten times its speed.
DEFAULT_LEVEL: int = _default_level()
#: The highest compression level (the smallest streams).
MAX_LEVEL: int = _max_level()
#: The largest input of one-shot bare compression and the largest result of
#: one-shot bare decompression (the Korvandel tool's sizes are 32-bit signed).
MAX_BUFFER_SIZE: int = _max_buffer_size()
#: The block of bare streaming compression: an input the tool takes is one block.
DEFAULT_BLOCK_SIZE: int = _default_block_size()
#: The block of checked streams, korv's: blocks that decode on threads.
DEFAULT_CHECKED_BLOCK_SIZE: int = _default_checked_block_size()
#: The most bytes one stream byte decodes to: a one-byte token copies 8 bytes,
#: and no token copies more per byte it takes (docs/FORMAT.md, sections 1-3).
MAX_EXPANSION: int = 8

# korvandel_status
_OK = 0
_INVALID_STREAM = 1
_OUTPUT_TOO_SMALL = 2
_TOO_LARGE = 3
_OUT_OF_MEMORY = 4
_CHECK_FAILED = 8

# korvandel_framing
_FRAMING_BARE = 0
_FRAMING_CHECKED = 1

# korvandel_stream_fault
_FAULT_NONE = 0
_FAULT_UNCHECKED = 14
_NO_STREAM_FAULT = (1 << 64) - 1

# korvandel_stream_checks
_CHECKS_STRICT = 1
_CHECKS_NONE = 2

# korvandel_end_directive
_CONTINUE = 0
_FLUSH = 1
_END = 2

# Pieces a file is read in, and the room each call of the library gets to
# write its output into: large enough that a call does much work for the
# lock it releases, small beside a block.
_READ_PIECE = 1 << 20
_ROOM = 1 << 20

# ---------------------------------------------------------------------------
# Errors


class KorvandelError(Exception):
    """A stream the library refuses, or a call of the library that failed.

    status is the library's name of the failure: "invalid stream" (a token
    breaks the format's rules), "check failed" (a checked stream's checks
    refuse it, or it carries no check where checks were required),
    "incomplete stream" (a checked stream ends before its end), "too large"
    (beyond MAX_BUFFER_SIZE or a limit the caller set), "out of memory".
    For a stream the checks refuse, fault names what failed ("block check
    mismatch", "stray no-op", ...), block the block it lies in (1 for the
    first; 0 outside every block) and offset the stream offset where it was
    found, where known; else they are None."""

    def __init__(self, what: str, status: str, fault: Optional[str] = None,
                 block: Optional[int] = None, offset: Optional[int] = None,
                 detail: Optional[str] = None) -> None:
        message = "%s: %s" % (what, status)
        if detail is not None:
            message += " (%s)" % detail
        if fault is not None:
            where = ""
            if block:
                where += " in block %d" % block
            if offset is not None:
                where += " at stream offset %d" % offset
            message += " (%s%s)" % (fault, where)
        super().__init__(message)
        self.status = status
        self.fault = fault
        self.block = block
        self.offset = offset


def _name(status: int) -> str:
    name = _status_name(status)
    return name.decode("ascii") if name else "unknown status"


def _fault_name(fault: int) -> str:
    name = _stream_fault_name(fault)
    return name.decode("ascii") if name else "unknown fault"


def _error(what: str, status: int, report: Optional[_CheckReport] = None) -> KorvandelError:
    if report is not None and report.fault != _FAULT_NONE:
        offset = None if report.offset == _NO_STREAM_FAULT else report.offset
        return KorvandelError(what, _name(status), _fault_name(report.fault), report.block,
                              offset)
    return KorvandelError(what, _name(status))


def _check(what: str, result: _Result, report: Optional[_CheckReport] = None) -> int:
    if result.status != _OK:
        raise _error(what, result.status, report)
    return result.size


def _unchecked_error(what: str) -> KorvandelError:
    return KorvandelError(what, "check failed", _fault_name(_FAULT_UNCHECKED))


# ---------------------------------------------------------------------------
# Buffers handed to the library

try:
    _pythonapi = ctypes.pythonapi
except AttributeError:  # an interpreter without CPython's C interface
    _pythonapi = None


class _PyBuffer(ctypes.Structure):
    """CPython's Py_buffer."""
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


if _pythonapi is not None:
    _get_buffer = _pythonapi.PyObject_GetBuffer
    _get_buffer.restype = ctypes.c_int
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
    _release_buffer = _pythonapi.PyBuffer_Release
    _release_buffer.restype = None
    _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
    _new_bytes = _pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _resize_bytearray = _pythonapi.PyByteArray_Resize
    _resize_bytearray.restype = ctypes.c_int
    _resize_bytearray.argtypes = [ctypes.py_object, ctypes.c_ssize_t]

_PYBUF_WRITABLE = 0x0001


class _View:
    """The address and size of a bytes-like object's bytes, held (so that a
    bytearray cannot move) until released: its own memory where the
    interpreter lends it, else a copy."""

    __slots__ = ("address", "size", "_buffer", "_keep")

    def __init__(self, data, writable: bool = False) -> None:
        self._buffer = None
        self._keep = None
        if isinstance(data, bytes) and not writable:
            self._keep = data
            self.size = len(data)
            self.address = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
        elif _pythonapi is not None:
            buffer = _PyBuffer()
            _get_buffer(data, ctypes.byref(buffer), _PYBUF_WRITABLE if writable else 0)
            self._buffer = buffer
            self.size = buffer.len
            self.address = buffer.buf or 0
        else:
            view = memoryview(data).cast("B")
            self.size = view.nbytes
            if writable:
                self._keep = (ctypes.c_char * max(self.size, 1)).from_buffer(view)
            else:
                self._keep = ctypes.create_string_buffer(view.tobytes(), max(self.size, 1))
            self.address = ctypes.addressof(self._keep)

    def release(self) -> None:
        if self._buffer is not None:
            _release_buffer(ctypes.byref(self._buffer))
            self._buffer = None
        self._keep = None

    def __enter__(self) -> "_View":
        return self

    def __exit__(self, *exception) -> None:
        self.release()


class _Output:
    """A result of known size written by the library in place: a bytes object
    filled before anyone sees it where the interpreter allows, else a
    bytearray copied once. Its memory is allocated, not zero-filled."""

    def __init__(self, what: str, size: int) -> None:
        try:
            if _pythonapi is not None and size > 1:
                self._data = _new_bytes(None, size)
                self.address = ctypes.cast(ctypes.c_char_p(self._data), ctypes.c_void_p).value
            else:
                self._data = bytearray(size)
                self.address = (ctypes.addressof((ctypes.c_char * size).from_buffer(self._data))
                                if size else 0)
        except (MemoryError, OverflowError):
            raise KorvandelError(what, "out of memory") from None
        self.size = size

    def result(self) -> bytes:
        return self._data if isinstance(self._data, bytes) else bytes(self._data)


def _grow(what: str, data: bytearray, size: int) -> None:
    """Makes `data` `size` bytes long, the new bytes left as they come."""
    try:
        if _pythonapi is not None:
            _resize_bytearray(data, size)
        else:
            data.extend(bytes(size - len(data)))
    except (MemoryError, OverflowError):
        raise KorvandelError(what, "out of memory") from None


# ---------------------------------------------------------------------------
# Arguments


def _whole(name: str, value, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))
    if not low <= value <= high:
        raise ValueError("%s must lie in %d..%d, not %d" % (name, low, high, value))
    return value


def _threads(threads) -> int:
    return _whole("threads", threads, 0, 1 << 20)


def _level(level) -> int:
    """The level for the library: beyond either end taken as that end, as
    the library takes it."""
    if isinstance(level, bool) or not isinstance(level, int):
        raise TypeError("level must be an integer, not %s" % type(level).__name__)
    if level == 0:
        return 0
    return max(MIN_LEVEL, min(MAX_LEVEL, level))


def _block_size(block_size, checked: bool) -> int:
    if block_size is None:
        return DEFAULT_CHECKED_BLOCK_SIZE if checked else DEFAULT_BLOCK_SIZE
    return _whole("block_size", block_size, 1, MAX_BUFFER_SIZE)


def _limit(name: str, value) -> Optional[int]:
    """None for no limit (None or a negative value, as zlib takes -1)."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s must be an integer or None, not %s" % (name, type(value).__name__))
    return None if value < 0 else value


def _options(threads=1, level=0, checked=False, block_size=None, memory_limit=0) -> _Options:
    options = _Options()
    options.struct_size = ctypes.sizeof(_Options)
    options.threads = _threads(threads)
    options.memory_limit = _whole("memory_limit", memory_limit, 0, sys.maxsize)
    options.block_size = _block_size(block_size, checked)
    options.level = _level(level)
    options.framing = _FRAMING_CHECKED if checked else _FRAMING_BARE
    return options


def _stream_bound(options: _Options, size: int) -> int:
    if options.framing == _FRAMING_CHECKED:
        return _checked_compress_bound(size, options.block_size)
    return _compress_bound(size)


# ---------------------------------------------------------------------------
# One-shot calls


def library_version() -> str:
    """The version of the loaded library, "1.5.0" for instance."""
    return _version_string().decode("ascii")


def library_path() -> str:
    """Where the loaded library was found (a path, or the soname the system's
    loader resolved)."""
    return _lib_path


def compress_bound(size: int, checked: bool = False, block_size: Optional[int] = None) -> int:
    """The most bytes compress() writes for `size` input bytes: bare, or
    checked in blocks of `block_size` (DEFAULT_CHECKED_BLOCK_SIZE unless
    given)."""
    size = _whole("size", size, 0, sys.maxsize)
    if checked:
        return _checked_compress_bound(size, _block_size(block_size, True))
    return _compress_bound(size)


def compress_memory(block_size: Optional[int] = None, threads: int = 1, level: int = 0,
                    checked: bool = True) -> int:
    """The most heap bytes a streaming compression (a Compressor, a file
    opened for writing) holds with these arguments: its block, the block's
    stream and the encoder's workspace, whatever the input's size."""
    return _compress_blocks_memory(_block_size(block_size, checked), _threads(threads),
                                   _level(level))


def compress(data: BytesLike, threads: int = 1, level: int = 0, checked: bool = False,
             block_size: Optional[int] = None) -> bytes:
    """The stream of `data`, any bytes-like object.

    At `level` 0 (EXACT_LEVEL) byte for byte what the Korvandel tool writes
    for a file of these bytes, on any number of `threads` (0: one per usable
    CPU); levels from MIN_LEVEL (fastest) to MAX_LEVEL (smallest) write other
    streams every reader decodes. A bare stream takes up to MAX_BUFFER_SIZE
    bytes.

    checked=True writes a checked stream, as korv does: the input in blocks
    of `block_size` bytes (DEFAULT_CHECKED_BLOCK_SIZE unless given), each
    block's size and check, and an index, in tokens every reader (the tool
    among them) decodes to nothing; any input size is taken. decompress()
    verifies it, on threads if asked, and info() reads its index."""
    options = _options(threads, level, checked, block_size)
    with _View(data) as source:
        try:
            room = bytearray(_stream_bound(options, source.size))
        except (MemoryError, OverflowError):
            raise KorvandelError("compress", "out of memory") from None
        with _View(room, writable=True) as target:
            result = _compress_with_options(source.address, source.size, target.address,
                                            target.size, ctypes.byref(options))
    size = _check("compress", result)
    del room[size:]
    return bytes(room)


def decompressed_size(stream: BytesLike) -> int:
    """The size `stream` decodes to, from a walk over its tokens that writes
    nothing; KorvandelError if it is no valid stream. A checked stream's
    checks are not verified: decompress() does that."""
    with _View(stream) as source:
        return _check("decompressed_size", _decompressed_size(source.address, source.size))


def decompress(stream: BytesLike, threads: int = 1, verify: bool = True, *,
               checked: Optional[bool] = None, max_output_size: Optional[int] = None) -> bytes:
    """The bytes `stream` decodes to.

    By default a checked stream is verified as korv verifies it: every
    block's size and check, its index and its end, and no stray no-op token
    (zeroed bytes) anywhere; a stream checked from its first byte decodes on
    `threads` threads (0: one per usable CPU) through its index. A bare
    stream, which carries no check, is decoded when it holds no no-op token
    at all; one that does (a checked stream whose framing was zeroed or cut
    looks like that) is refused. A damaged, cut or zeroed stream raises
    KorvandelError naming the fault, the block and the offset.

    checked=True also refuses a stream any byte of which no check covers
    (a bare stream, or a bare stream before checked frames); checked=False
    decodes any valid stream as the Korvandel tool does, no check read
    (faster, and blind to damage; verify=False means the same).

    max_output_size refuses a stream that decodes to more bytes, before
    allocating them. Memory: the result, allocated once its size is known
    to be possible (at most MAX_EXPANSION times the stream) and allowed."""
    if not verify:
        if checked:
            raise ValueError("verify=False and checked=True contradict each other")
        checked = False
    if checked is not None and not isinstance(checked, bool):
        raise TypeError("checked must be True, False or None")
    threads = _threads(threads)
    limit = _limit("max_output_size", max_output_size)
    with _View(stream) as source:
        if checked is False:
            return _decompress_unchecked(source, limit)
        index = _memory_index(source)
        if (index is not None and index.frames != 0 and index.checked_offset == 0 and
                index.decoded_size <= MAX_EXPANSION * source.size):
            # Checked from the first byte, and the index tells a possible
            # size: decoded on threads straight into the result.
            _refuse_above("decompress", index.decoded_size, limit)
            output = _Output("decompress", index.decoded_size)
            report = _CheckReport()
            result = _decompress_checked(source.address, source.size, output.address,
                                         output.size, threads, ctypes.byref(report))
            _check("decompress", result, report)
            return output.result()
        # Anything else goes through the incremental decoder in its strict
        # mode, korv's, which finds what is wrong and where: a bare stream, a
        # bare one before checked frames, a checked one damaged or cut.
        return _decompress_in_order(source, checked is True, limit)


def _refuse_above(what: str, size: int, limit: Optional[int]) -> None:
    if limit is not None and size > limit:
        raise KorvandelError(what, "too large", detail="it decodes to %d bytes, more than the "
                             "%d allowed" % (size, limit))


def _new_decoder(what: str, checks: int):
    decoder = _create_stream_decoder()
    if not decoder:
        raise KorvandelError(what, "out of memory")
    if _set_stream_checks(decoder, checks) != _OK:
        _free_stream_decoder(decoder)
        raise KorvandelError(what, "invalid argument")
    return decoder


def _decoder_error(what: str, status: int, decoder) -> KorvandelError:
    return _error(what, status, _stream_decoder_checks(decoder).report)


def _decompress_unchecked(source: _View, limit: Optional[int]) -> bytes:
    measured = _decompressed_size(source.address, source.size)
    if measured.status == _OK:
        _refuse_above("decompress", measured.size, limit)
        output = _Output("decompress", measured.size)
        _check("decompress", _decompress(source.address, source.size, output.address,
                                         output.size))
        return output.result()
    if measured.status != _TOO_LARGE:
        raise _error("decompress", measured.status)
    return _decode_growing(source, _CHECKS_NONE, False, limit)


def _decompress_in_order(source: _View, require_checks: bool, limit: Optional[int]) -> bytes:
    measured = _decompressed_size(source.address, source.size)
    if measured.status == _TOO_LARGE:
        return _decode_growing(source, _CHECKS_STRICT, require_checks, limit)
    if measured.status != _OK:
        # Invalid as tokens: the strict decoder tells where, and whether it
        # is a checked stream's damage.
        _raise_fault("decompress", source)
        raise _error("decompress", measured.status)
    # The walk over the tokens gave the size exactly: the strict decoder
    # writes into a result of that size and no more.
    _refuse_above("decompress", measured.size, limit)
    output = _Output("decompress", measured.size)
    decoder = _new_decoder("decompress", _CHECKS_STRICT)
    try:
        inp = _InBuffer(source.address, source.size, 0)
        out = _OutBuffer(output.address, output.size, 0)
        while inp.pos < inp.size:
            before = (inp.pos, out.pos)
            result = _decompress_stream(decoder, ctypes.byref(inp), ctypes.byref(out))
            if result.status != _OK:
                raise _decoder_error("decompress", result.status, decoder)
            if (inp.pos, out.pos) == before:
                break
        result = _decompress_stream_end(decoder, ctypes.byref(out))
        if result.status != _OK and result.status != _OUTPUT_TOO_SMALL:
            raise _decoder_error("decompress", result.status, decoder)
        if result.status != _OK or out.pos != output.size or inp.pos != inp.size:
            raise KorvandelError("decompress", "invalid stream")
        _require_checks("decompress", decoder, require_checks)
    finally:
        _free_stream_decoder(decoder)
    return output.result()


def _raise_fault(what: str, source: _View) -> None:
    """Raises what the strict decoder finds wrong in the stream in `source`,
    decoding it into a room it reuses."""
    decoder = _new_decoder(what, _CHECKS_STRICT)
    room = ctypes.create_string_buffer(_ROOM)
    try:
        inp = _InBuffer(source.address, source.size, 0)
        while True:
            out = _OutBuffer(ctypes.addressof(room), _ROOM, 0)
            if inp.pos < inp.size:
                result = _decompress_stream(decoder, ctypes.byref(inp), ctypes.byref(out))
            else:
                result = _decompress_stream_end(decoder, ctypes.byref(out))
                if result.status == _OK:
                    return
            if result.status not in (_OK, _OUTPUT_TOO_SMALL):
                raise _decoder_error(what, result.status, decoder)
    finally:
        _free_stream_decoder(decoder)


def _require_checks(what: str, decoder, require: bool) -> None:
    if require:
        state = _stream_decoder_checks(decoder)
        if state.unchecked_bytes != 0 or state.frames == 0:
            raise _unchecked_error(what)


def _decode_growing(source: _View, checks: int, require_checks: bool,
                    limit: Optional[int]) -> bytes:
    """The incremental decoder over the stream in `source` into a result that
    grows with what it delivers, up to `limit` bytes (beyond it,
    KorvandelError): for results of unknown or unbounded size."""
    most = MAX_EXPANSION * source.size
    if limit is not None:
        most = min(most, limit)
    output = bytearray()
    decoder = _new_decoder("decompress", checks)
    try:
        inp = _InBuffer(source.address, source.size, 0)
        produced = 0
        ended = False
        while not ended:
            if len(output) - produced < _ROOM // 4 and len(output) < most + 8:
                _grow("decompress", output, min(most + 8, max(2 * len(output), _ROOM)))
            with _View(output, writable=True) as target:
                out = _OutBuffer(target.address, target.size, produced)
                before = (inp.pos, produced)
                if inp.pos < inp.size:
                    result = _decompress_stream(decoder, ctypes.byref(inp), ctypes.byref(out))
                else:
                    result = _decompress_stream_end(decoder, ctypes.byref(out))
                    ended = result.status == _OK
            produced = out.pos
            if result.status not in (_OK, _OUTPUT_TOO_SMALL):
                raise _decoder_error("decompress", result.status, decoder)
            if produced > most or ((inp.pos, produced) == before and not ended):
                # No room left within the bounds, and more to come.
                if limit is not None and produced >= limit:
                    raise KorvandelError("decompress", "too large", detail="it decodes to more "
                                         "than the %d allowed" % limit)
                raise KorvandelError("decompress", "invalid stream")
        _require_checks("decompress", decoder, require_checks)
    finally:
        _free_stream_decoder(decoder)
    del output[produced:]
    return bytes(output)


def _memory_index(source: _View) -> Optional[_StreamIndex]:
    """The stream index of a stream in memory, or None when it is damaged."""

    def read_at(context, offset, buffer, size):
        if offset > source.size or size > source.size - offset:
            return 0
        ctypes.memmove(buffer, source.address + offset, size)
        return 1

    reader = _READ_AT(read_at)
    stream_source = _StreamSource(None, reader)
    index = _StreamIndex()
    report = _CheckReport()
    result = _read_stream_index(ctypes.byref(stream_source), source.size, ctypes.byref(index),
                                ctypes.byref(report))
    return index if result.status == _OK else None


# ---------------------------------------------------------------------------
# The index: info()

BlockInfo = collections.namedtuple(
    "BlockInfo", ["stream_offset", "stream_size", "decoded_offset", "decoded_size"])
BlockInfo.__doc__ = """A block of a checked stream, as its index tells: where its tokens
lie in the stream and how many there are (its trailer not counted), and
where its bytes lie in the output of the checked frames and how many."""

StreamInfo = collections.namedtuple(
    "StreamInfo", ["stream_size", "decoded_size", "checked", "frames", "blocks",
                   "checked_offset"])
StreamInfo.__doc__ = """What info() finds: the stream's size and the size it decodes to;
checked, whether checks cover every byte (the stream is checked frames from
its first byte on); its checked frames and their blocks (a list of
BlockInfo); checked_offset, where those frames begin (the stream size when
it ends with none: a bare stream)."""


def _read_index(read_at, stream_size: int):
    """The stream index and the blocks of every frame, or (None, report)."""
    reader = _READ_AT(read_at)
    source = _StreamSource(None, reader)
    index = _StreamIndex()
    report = _CheckReport()
    result = _read_stream_index(ctypes.byref(source), stream_size, ctypes.byref(index),
                                ctypes.byref(report))
    if result.status == _CHECK_FAILED:
        return None, report
    _check("reading the index", result, report)
    frame_blocks = []
    end = stream_size
    for _ in range(index.frames):
        frame = _FrameIndex()
        result = _read_frame_index(ctypes.byref(source), end, ctypes.byref(frame), None, 0,
                                   ctypes.byref(report))
        if result.status != _OUTPUT_TOO_SMALL:
            _check("reading the index", result, report)
        count = result.size
        # Each block takes more than 16 bytes of its frame (its check alone
        # is 32 bit tokens): a count the frame cannot hold is damage the
        # library has already refused.
        if count > frame.frame_size // 16 + 1:
            raise KorvandelError("reading the index", "check failed")
        array = (_IndexedBlock * max(count, 1))()
        _check("reading the index", _read_frame_index(
            ctypes.byref(source), end, ctypes.byref(frame), array, count, ctypes.byref(report)),
            report)
        frame_blocks.append((frame.decoded_size, array[:count]))
        end = frame.frame_offset
    # Decoded offsets run on from frame to frame, from where the checked
    # frames begin.
    blocks = []
    before = 0
    for decoded, frame in reversed(frame_blocks):
        blocks += [BlockInfo(b.stream_offset, b.stream_size, before + b.decoded_offset,
                             b.decoded_size) for b in frame]
        before += decoded
    return index, blocks


def info(stream: Union[BytesLike, FileLike]) -> StreamInfo:
    """A StreamInfo of `stream`: a bytes-like object, a path, or a binary file
    object that can seek. A checked stream's sizes and blocks come from its
    index, read from its end without decoding (nothing is verified but the
    index); a stream that is not checked from end to end is measured by a
    walk over its tokens (read whole). A stream whose index is damaged
    raises KorvandelError."""
    if isinstance(stream, (str, os.PathLike)):
        with builtins.open(stream, "rb") as file:
            return _file_info(file)
    if hasattr(stream, "seek") and hasattr(stream, "read"):
        return _file_info(stream)
    with _View(stream) as source:

        def read_at(context, offset, buffer, size):
            if offset > source.size or size > source.size - offset:
                return 0
            ctypes.memmove(buffer, source.address + offset, size)
            return 1

        def measure():
            return _check("info", _decompressed_size(source.address, source.size))

        return _info(read_at, source.size, measure)


def _file_info(file) -> StreamInfo:
    size = file.seek(0, io.SEEK_END)

    def read_at(context, offset, buffer, count):
        try:
            file.seek(offset)
            data = file.read(count)
        except (OSError, ValueError):
            return 0
        if data is None or len(data) != count:
            return 0
        ctypes.memmove(buffer, data, count)
        return 1

    def measure():
        file.seek(0)
        with _View(file.read()) as source:
            return _check("info", _decompressed_size(source.address, source.size))

    return _info(read_at, size, measure)


def _info(read_at, stream_size: int, measure: Callable[[], int]) -> StreamInfo:
    index, found = _read_index(read_at, stream_size)
    if index is None:
        offset = None if found.offset == _NO_STREAM_FAULT else found.offset
        raise KorvandelError("info", "check failed", _fault_name(found.fault), found.block,
                             offset)
    checked = index.frames != 0 and index.checked_offset == 0
    decoded = index.decoded_size if checked else measure()
    return StreamInfo(stream_size, decoded, checked, index.frames, found, index.checked_offset)


# ---------------------------------------------------------------------------
# Streaming compression


class _Pusher:
    """A compressor object of the library and the room its streaming
    compression delivers into."""

    def __init__(self, what: str, options: _Options) -> None:
        self.what = what
        self.options = options
        self.handle = _create_compressor(ctypes.byref(options))
        if not self.handle:
            raise KorvandelError(what, "out of memory")
        self.room = ctypes.create_string_buffer(_ROOM)
        self.room_view = memoryview(self.room).cast("B")
        # Input taken into the stream in progress since its last end.
        self.open = False

    def push(self, data, directive: int, sink: Callable[[memoryview], object]) -> None:
        """Takes `data` with `directive`, handing each piece of stream that
        comes out to `sink` (a view valid only during the call)."""
        with _View(data) as source:
            inp = _InBuffer(source.address, source.size, 0)
            if source.size:
                self.open = True
            while True:
                out = _OutBuffer(ctypes.addressof(self.room), _ROOM, 0)
                result = _compress_stream(self.handle, ctypes.byref(inp), ctypes.byref(out),
                                          directive)
                if out.pos:
                    sink(self.room_view[:out.pos])
                if result.status != _OK:
                    # The library dropped the stream in progress.
                    self.open = False
                    raise _error(self.what, result.status)
                if directive == _CONTINUE:
                    # Taken whole, and no stream left behind a full room.
                    if inp.pos == inp.size and out.pos < _ROOM:
                        return
                elif result.size == 0:
                    if directive == _END:
                        self.open = False
                    return

    def whole(self, data) -> bytes:
        """The stream of `data` alone, from the compressor's workspace."""
        with _View(data) as source:
            try:
                room = bytearray(_stream_bound(self.options, source.size))
            except (MemoryError, OverflowError):
                raise KorvandelError(self.what, "out of memory") from None
            with _View(room, writable=True) as target:
                result = _compressor_compress(self.handle, source.address, source.size,
                                              target.address, target.size)
        size = _check(self.what, result)
        del room[size:]
        return bytes(room)

    def close(self) -> None:
        if self.handle:
            _free_compressor(self.handle)
            self.handle = None


class Compressor:
    """An incremental compressor, in the shape of compression.zstd's
    ZstdCompressor and lzma's LZMACompressor: compress() takes input and
    returns the stream bytes ready so far, flush() ends a block or the
    stream. The stream is checked (each block's size and check and an index,
    as korv writes) unless checked=False asks for a bare one (the Korvandel
    tool's stream when everything is one block: flush only at the end).

    Input is gathered into blocks of `block_size` bytes
    (DEFAULT_CHECKED_BLOCK_SIZE for checked streams, DEFAULT_BLOCK_SIZE for
    bare ones), each compressed at `level` on `threads` threads (0: one per
    usable CPU) once full, without the global interpreter lock: memory stays
    at compress_memory() whatever the input's size. memory_limit, when not
    0, caps the encoder's workspace (fewer threads are used to fit).

    The workspace and threads are kept from call to call, so that many
    small messages compress fast: compress(message, Compressor.FLUSH_FRAME)
    returns the whole stream of each message, the one compress() gives for
    it with the same arguments. One compressor serves one thread at a time."""

    #: Take the input; return whatever stream bytes are ready.
    CONTINUE = 0
    #: Also end the current block: what was given so far decodes from what
    #: was returned (each flush ends a block: matches never cross it).
    FLUSH_BLOCK = 1
    #: End the stream; the next input begins another, which decodes on from
    #: this one (streams concatenate).
    FLUSH_FRAME = 2

    def __init__(self, threads: int = 1, memory_limit: int = 0, level: int = 0,
                 checked: bool = True, block_size: Optional[int] = None) -> None:
        self._pusher = _Pusher("Compressor", _options(threads, level, checked, block_size,
                                                      memory_limit))
        self._checked = bool(checked)
        self.last_mode = Compressor.FLUSH_FRAME

    def compress(self, data: BytesLike, mode: int = CONTINUE) -> bytes:
        """Takes `data` and returns the stream bytes ready: with CONTINUE
        those of the blocks filled so far (often nothing), with FLUSH_BLOCK
        or FLUSH_FRAME everything up to the end of `data`."""
        pusher = self._live()
        if mode not in (Compressor.CONTINUE, Compressor.FLUSH_BLOCK, Compressor.FLUSH_FRAME):
            raise ValueError("mode must be CONTINUE, FLUSH_BLOCK or FLUSH_FRAME")
        self.last_mode = mode
        if mode == Compressor.FLUSH_FRAME and not pusher.open:
            with _View(data) as source:
                alone = self._checked or source.size <= pusher.options.block_size
            if alone:
                # A whole stream of one input: straight from the workspace.
                return pusher.whole(data)
        parts: List[bytes] = []
        pusher.push(data, (_CONTINUE, _FLUSH, _END)[mode],
                    lambda piece: parts.append(bytes(piece)))
        return b"".join(parts)

    def flush(self, mode: int = FLUSH_FRAME) -> bytes:
        """Ends the block (FLUSH_BLOCK) or the stream (FLUSH_FRAME, the
        default) and returns the stream bytes that were still held."""
        if mode not in (Compressor.FLUSH_BLOCK, Compressor.FLUSH_FRAME):
            raise ValueError("mode must be FLUSH_BLOCK or FLUSH_FRAME")
        self._live()
        self.last_mode = mode
        parts: List[bytes] = []
        self._pusher.push(b"", _FLUSH if mode == Compressor.FLUSH_BLOCK else _END,
                          lambda piece: parts.append(bytes(piece)))
        return b"".join(parts)

    def reset(self) -> None:
        """Drops the stream in progress and what it holds; the workspace and
        threads stay."""
        _reset_compressor(self._live().handle)
        self._pusher.open = False
        self.last_mode = Compressor.FLUSH_FRAME

    def close(self) -> None:
        """Frees the workspace and stops the threads; a stream in progress is
        dropped."""
        self._pusher.close()

    def _live(self) -> _Pusher:
        if not self._pusher.handle:
            raise ValueError("the compressor is closed")
        return self._pusher

    def __enter__(self) -> "Compressor":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        pusher = getattr(self, "_pusher", None)
        if pusher is not None:
            pusher.close()


# ---------------------------------------------------------------------------
# Streaming decompression


class _Pieces:
    """The library's incremental decoder over a stream given in pieces,
    handing out only the bytes no check to come can refuse: a checked
    block's once its check has passed (so up to a block is held), a bare
    stream's at once."""

    def __init__(self, what: str, checked: Optional[bool]) -> None:
        self.what = what
        self._checks_on = checked is not False
        self._require = checked is True
        self._decoder = _new_decoder(what, _CHECKS_STRICT if self._checks_on else _CHECKS_NONE)
        self._room = ctypes.create_string_buffer(_ROOM)
        self._room_view = memoryview(self._room).cast("B")
        self._held = bytearray()  # held[start:]: delivered, not handed out
        self._start = 0
        self._delivered = 0
        self._handed = 0
        self._final = 0
        self.failure: Optional[KorvandelError] = None
        self.ended = False

    @property
    def ready(self) -> int:
        """Bytes that can be handed out."""
        return self._final - self._handed

    def feed(self, source: _View, pos: int) -> int:
        """One call of the decoder over source[pos:]; returns the new pos."""
        inp = _InBuffer(source.address, source.size, pos)
        out = _OutBuffer(ctypes.addressof(self._room), _ROOM, 0)
        result = _decompress_stream(self._decoder, ctypes.byref(inp), ctypes.byref(out))
        self._accept(out.pos, result.status)
        return inp.pos

    def end(self) -> None:
        """The input has ended: what the decoder holds, and its verdict."""
        while not self.ended and self.failure is None:
            out = _OutBuffer(ctypes.addressof(self._room), _ROOM, 0)
            result = _decompress_stream_end(self._decoder, ctypes.byref(out))
            self._accept(out.pos, result.status)
            if result.status == _OK and self.failure is None:
                if self._require and _stream_decoder_checks(self._decoder).frames == 0:
                    self._fail(_unchecked_error(self.what))
                else:
                    self.ended = True
                    self._final = self._delivered

    def _accept(self, count: int, status: int) -> None:
        if count:
            try:
                self._held += self._room_view[:count]
            except MemoryError:
                self._fail(KorvandelError(self.what, "out of memory"))
                return
            self._delivered += count
        if not self._checks_on:
            final = self._delivered
        else:
            state = _stream_decoder_checks(self._decoder)
            if self._require and state.unchecked_bytes != 0:
                self._fail(_unchecked_error(self.what))
                return
            final = min(self._delivered, max(self._final, state.final_bytes))
        if status != _OK and status != _OUTPUT_TOO_SMALL:
            # What was verified before the fault may still be handed out.
            self._final = final
            self._fail(_decoder_error(self.what, status, self._decoder))
            return
        self._final = final

    def _fail(self, error: KorvandelError) -> None:
        if self.failure is None:
            self.failure = error

    def take(self, count: int) -> bytes:
        count = min(count, self.ready)
        piece = bytes(self._held[self._start:self._start + count])
        self._handed_out(count)
        return piece

    def take_into(self, view: memoryview) -> int:
        count = min(len(view), self.ready)
        view[:count] = self._held[self._start:self._start + count]
        self._handed_out(count)
        return count

    def _handed_out(self, count: int) -> None:
        self._start += count
        self._handed += count
        if self._start >= _ROOM and self._start * 2 >= len(self._held):
            del self._held[:self._start]
            self._start = 0

    def close(self) -> None:
        if self._decoder:
            _free_stream_decoder(self._decoder)
            self._decoder = None
        self._held = bytearray()


class Decompressor:
    """An incremental decompressor, in the shape of lzma's LZMADecompressor
    and compression.zstd's ZstdDecompressor: decompress(data, max_length)
    takes pieces of a stream of any size and returns its bytes as they are
    verified. Korvandel streams carry no end marker (checked frames may be
    followed by more, and streams concatenate), so flush() tells it that the
    input has ended: it returns what is left and refuses a stream cut short.

    Checks as decompress() makes them: a checked stream verified block by
    block, no byte of a block returned before its check has passed (so up to
    a block is held, and no more than MAX_EXPANSION times the input given);
    a bare stream taken only without no-op tokens. checked=True also refuses
    bytes no check covers, checked=False reads any valid stream unchecked.
    A failure raises KorvandelError, and every later call the same."""

    def __init__(self, checked: Optional[bool] = None) -> None:
        if checked is not None and not isinstance(checked, bool):
            raise TypeError("checked must be True, False or None")
        self._pieces = _Pieces("Decompressor", checked)
        self._input = b""  # given and not yet decoded
        self._ending = False

    @property
    def eof(self) -> bool:
        """True once flush() has ended the input and every byte is out."""
        return (self._ending and self._pieces.ended and self._pieces.ready == 0 and
                not self._input)

    @property
    def unused_data(self) -> bytes:
        """Always b"": what follows a stream is read as more of it (streams
        concatenate, and bytes after a checked stream that are no stream
        are damage)."""
        return b""

    @property
    def needs_input(self) -> bool:
        """False while decompress() can return more without more input (it
        holds input or verified bytes that max_length left)."""
        return not self._ending and not self._input and self._pieces.ready == 0

    def decompress(self, data: BytesLike, max_length: int = -1) -> bytes:
        """The stream bytes of `data` (and of input held from before) decoded
        and verified: at most `max_length` bytes when it is not negative, the
        rest of the input kept for the next call (pass b"" to go on)."""
        if self._ending:
            raise EOFError("the input has ended (flush() was called)")
        if self._input:
            more = memoryview(data).cast("B")
            if more.nbytes:
                self._input = self._input + more.tobytes()
            data = self._input
        return self._run(data, _limit("max_length", max_length))

    def flush(self, max_length: int = -1) -> bytes:
        """Ends the input: returns the stream's remaining bytes (at most
        max_length; call again while eof is False) and raises KorvandelError
        if the stream is cut short or damaged."""
        self._ending = True
        return self._run(self._input, _limit("max_length", max_length))

    def _run(self, data, want: Optional[int]) -> bytes:
        pieces = self._pieces
        if pieces.failure is not None:
            raise pieces.failure
        parts: List[bytes] = []
        got = 0
        with _View(data) as source:
            pos = 0
            while True:
                if pieces.ready and (want is None or got < want):
                    part = pieces.take(pieces.ready if want is None else want - got)
                    parts.append(part)
                    got += len(part)
                if want is not None and got >= want:
                    break
                if pieces.failure is not None:
                    raise pieces.failure
                if pos < source.size:
                    pos = pieces.feed(source, pos)
                elif self._ending and not pieces.ended:
                    pieces.end()
                    if pieces.failure is not None:
                        raise pieces.failure
                else:
                    break
            if pos >= source.size:
                self._input = b""
            elif pos or data is not self._input:
                self._input = memoryview(data).cast("B")[pos:].tobytes()
        return b"".join(parts)

    def __del__(self) -> None:
        pieces = getattr(self, "_pieces", None)
        if pieces is not None:
            pieces.close()


# ---------------------------------------------------------------------------
# Files


class _DecompressingReader(io.RawIOBase):
    """The decoded and verified bytes of a stream read from `file` in pieces."""

    def __init__(self, file, name: str, checked: Optional[bool]) -> None:
        super().__init__()
        self._file = file
        self._pieces = _Pieces(name or "reading the stream", checked)
        self._piece = b""
        self._taken = 0

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        view = memoryview(buffer).cast("B")
        if view.nbytes == 0:
            return 0
        pieces = self._pieces
        while pieces.ready == 0:
            # Verified bytes go out before the fault that follows them.
            if pieces.failure is not None:
                raise pieces.failure
            if pieces.ended:
                return 0
            if self._taken == len(self._piece):
                self._piece = self._file.read(_READ_PIECE) or b""
                self._taken = 0
                if not self._piece:
                    pieces.end()
                    continue
            with _View(self._piece) as source:
                self._taken = pieces.feed(source, self._taken)
        return pieces.take_into(view)

    def close(self) -> None:
        self._pieces.close()
        super().close()


class KorvandelFile(io.BufferedIOBase):
    """A Korvandel file read or written in pieces, in the shape of
    gzip.GzipFile and compression.zstd.ZstdFile: `filename` is a path or a
    file object opened in binary mode, `mode` one of "rb", "wb", "xb", "ab"
    ("r", "w", "x", "a" alike).

    Written, the file is a checked stream (checked=False: a bare one),
    compressed block by block: blocks of `block_size` bytes
    (DEFAULT_CHECKED_BLOCK_SIZE for checked streams, DEFAULT_BLOCK_SIZE for
    bare ones, so that a bare file of up to 2 GiB is the Korvandel tool's),
    each at `level` on `threads` threads (0: one per usable CPU); memory
    stays at compress_memory() whatever is written. flush() ends a block, so
    that what was written decodes from the file; close() ends the stream.
    "ab" adds a stream behind the file's: it decodes to both contents.

    Read, the file decodes in bounded memory whatever its size, checked as
    decompress() checks (checked=None: a checked stream verified, a bare one
    taken without no-op tokens; True: every byte checked; False: no check):
    a block's bytes are handed out only once its check has passed, and a
    damaged, cut or zeroed file raises KorvandelError once the bytes
    verified before the damage are read. seek() forward skips; backward
    reads again from the start."""

    def __init__(self, filename: FileLike, mode: str = "rb", threads: int = 1,
                 block_size: Optional[int] = None, level: int = 0,
                 checked: Optional[bool] = None) -> None:
        super().__init__()
        if not isinstance(mode, str) or mode not in ("r", "rb", "w", "wb", "x", "xb", "a",
                                                     "ab"):
            raise ValueError("invalid mode: %r" % (mode,))
        if checked is not None and not isinstance(checked, bool):
            raise TypeError("checked must be True, False or None")
        self._kind = mode[0]
        self._reader: Optional[io.BufferedReader] = None
        self._pusher: Optional[_Pusher] = None
        self._offset = 0
        self._file = None
        self._owns_file = False
        if self._kind != "r":
            checked = True if checked is None else checked
            options = _options(threads, level, checked, block_size)
        else:
            _threads(threads)
            _level(level)
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._file = builtins.open(filename, self._kind + "b")
            self._owns_file = True
            self.name = os.fsdecode(filename)
        elif hasattr(filename, "read" if self._kind == "r" else "write"):
            self._file = filename
            name = getattr(filename, "name", "")
            self.name = name if isinstance(name, str) else ""
        else:
            raise TypeError("filename must be a path or a file object")
        self._checked = checked
        try:
            if self._kind == "r":
                self._start = self._tell_underlying()
                self._open_reader()
            else:
                self._pusher = _Pusher(self.name or "writing the stream", options)
        except BaseException:
            if self._owns_file:
                self._file.close()
            raise

    @property
    def mode(self) -> str:
        """The mode in binary form: "rb", "wb", "xb" or "ab"."""
        return self._kind + "b"

    def _tell_underlying(self) -> Optional[int]:
        try:
            return self._file.tell()
        except (AttributeError, OSError, ValueError):
            return None

    def _open_reader(self) -> None:
        raw = _DecompressingReader(self._file, self.name, self._checked)
        self._reader = io.BufferedReader(raw, _READ_PIECE)
        self._offset = 0

    # Reading

    def readable(self) -> bool:
        """True when open for reading."""
        self._check_open()
        return self._kind == "r"

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` decoded bytes (all that is left when negative)."""
        data = self._reading().read(-1 if size is None else size)
        self._offset += len(data)
        return data

    def read1(self, size: int = -1) -> bytes:
        """Up to `size` decoded bytes, with at most one read of the file."""
        data = self._reading().read1(size)
        self._offset += len(data)
        return data

    def readinto(self, buffer) -> int:
        """Reads decoded bytes into `buffer`; returns how many."""
        count = self._reading().readinto(buffer)
        self._offset += count
        return count

    def readinto1(self, buffer) -> int:
        """readinto() with at most one read of the file."""
        count = self._reading().readinto1(buffer)
        self._offset += count
        return count

    def peek(self, size: int = 0) -> bytes:
        """Decoded bytes ahead, without moving (at least one unless at the end)."""
        return self._reading().peek(size)

    def readline(self, size: Optional[int] = -1) -> bytes:
        """The next line, with its b"\\n"."""
        line = self._reading().readline(-1 if size is None else size)
        self._offset += len(line)
        return line

    def _reading(self) -> io.BufferedReader:
        self._check_open()
        if self._kind != "r":
            raise io.UnsupportedOperation("not open for reading")
        return self._reader

    # Writing

    def writable(self) -> bool:
        """True when open for writing."""
        self._check_open()
        return self._kind != "r"

    def write(self, data: BytesLike) -> int:
        """Compresses `data`; returns its size in bytes."""
        pusher = self._writing()
        with _View(data) as source:
            size = source.size
        pusher.push(data, _CONTINUE, self._write_all)
        self._offset += size
        return size

    def _write_all(self, piece: memoryview) -> None:
        # A raw file may take part of a write.
        while piece:
            written = self._file.write(piece)
            if written is None:
                raise BlockingIOError("the file took no bytes (non-blocking?)")
            piece = piece[written:]

    def flush(self) -> None:
        """Ends the current block and writes it: what was written so far
        decodes from the file."""
        # Also called by io's close() once the stream has ended.
        if self.closed or self._pusher is None or not self._pusher.handle:
            return
        self._pusher.push(b"", _FLUSH, self._write_all)
        if hasattr(self._file, "flush"):
            self._file.flush()

    def _writing(self) -> _Pusher:
        self._check_open()
        if self._kind == "r":
            raise io.UnsupportedOperation("not open for writing")
        return self._pusher

    # Both

    def seekable(self) -> bool:
        """Reading: True (backward seeks read again from the start, which
        needs an underlying file that seeks). Writing: True (forward seeks
        write zeros)."""
        self._check_open()
        return True

    def tell(self) -> int:
        """The position among the decoded bytes."""
        self._check_open()
        return self._offset

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves among the decoded bytes: forward by decoding (reading) or
        writing zeros (writing); backward, when reading, by decoding again
        from the start."""
        self._check_open()
        if whence == io.SEEK_CUR:
            offset += self._offset
        elif whence != io.SEEK_SET:
            raise ValueError("seek from the end is not supported")
        if offset < 0:
            raise ValueError("negative seek position %d" % offset)
        if self._kind != "r":
            if offset < self._offset:
                raise OSError("negative seek in write mode")
            zeros = bytes(min(offset - self._offset, _ROOM))
            while self._offset < offset:
                self.write(zeros[:offset - self._offset])
            return self._offset
        if offset < self._offset:
            if self._start is None:
                raise io.UnsupportedOperation("the underlying file cannot seek back")
            self._file.seek(self._start)
            self._reader.close()
            self._open_reader()
        while self._offset < offset:
            if not self.read(min(offset - self._offset, _READ_PIECE)):
                break
        return self._offset

    def fileno(self) -> int:
        """The underlying file's descriptor."""
        return self._file.fileno()

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on a closed file")

    def close(self) -> None:
        """Ends the stream (writing) and closes the file if it was opened here."""
        if self.closed:
            return
        try:
            if self._pusher is not None:
                try:
                    self._pusher.push(b"", _END, self._write_all)
                finally:
                    self._pusher.close()
            if self._reader is not None:
                self._reader.close()
        finally:
            try:
                if self._owns_file:
                    self._file.close()
            finally:
                super().close()


def open(filename: FileLike, mode: str = "rb", threads: int = 1,
         block_size: Optional[int] = None, level: int = 0, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None,
         checked: Optional[bool] = None) -> Union[KorvandelFile, io.TextIOWrapper]:
    """A Korvandel file, as gzip.open opens a gzip one: binary modes ("rb",
    "wb", "xb", "ab", and "r", "w", "x", "a") give a KorvandelFile, text
    modes ("rt", "wt", "xt", "at") one wrapped in io.TextIOWrapper with the
    encoding, errors and newline given. Written files are checked unless
    checked=False; see KorvandelFile for the other arguments."""
    if not isinstance(mode, str):
        raise TypeError("mode must be a string")
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
        binary = KorvandelFile(filename, mode.replace("t", ""), threads, block_size, level,
                               checked)
        if hasattr(io, "text_encoding"):
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes only")
    return KorvandelFile(filename, mode, threads, block_size, level, checked)
