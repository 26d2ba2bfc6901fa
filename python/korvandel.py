"""Korvandel streams from Python, over the C interface of libkorvandel.

The standard library only (ctypes): the module loads libkorvandel.so.1 from
the path in the KORVANDEL_LIBRARY environment variable when it is set, else
wherever the system's loader finds it.

    import korvandel

    packed = korvandel.compress(data)          # the bytes `Korvandel FILE` writes
    assert korvandel.decompress(packed) == data

    with korvandel.open("log.Korvandel", "wb", threads=0) as f:
        f.write(b"a line\\n")                   # streamed, in bounded memory with block_size
    with korvandel.open("log.Korvandel", "rb") as f:
        for line in f:
            ...

    compressor = korvandel.Compressor()        # many small messages, one workspace
    packets = [compressor.compress(m) for m in messages]

    checked = korvandel.compress(data, checked=True)   # sizes, checks and an index
    korvandel.info(checked).blocks                     # from the index, without decoding
    korvandel.decompress(checked, threads=0)           # every byte verified, on every core

Every failure raises KorvandelError, whose status is the library's status
name ("invalid stream", "check failed", "incomplete stream", ...) and, for a
damaged checked stream, whose fault, block and offset tell what failed where.
"""

import builtins
import collections
import ctypes
import ctypes.util
import io
import os

__all__ = [
    "KorvandelError",
    "Compressor",
    "KorvandelFile",
    "compress",
    "decompress",
    "decompressed_size",
    "info",
    "StreamInfo",
    "BlockInfo",
    "compress_bound",
    "open",
    "library_version",
    "MAX_BUFFER_SIZE",
    "DEFAULT_BLOCK_SIZE",
    "MIN_LEVEL",
    "EXACT_LEVEL",
    "DEFAULT_LEVEL",
    "MAX_LEVEL",
    "DEFAULT_CHECKED_BLOCK_SIZE",
]

MAX_BUFFER_SIZE = 2147483647
DEFAULT_BLOCK_SIZE = MAX_BUFFER_SIZE
MIN_LEVEL = -9
# Level 0: the exact greedy ladder, the Korvandel tool's stream, and what a
# level left at 0 gives. DEFAULT_LEVEL: korv's level, a hash level within 2%
# of the exact ladder's size at some ten times its speed.
EXACT_LEVEL = 0
DEFAULT_LEVEL = 9
MAX_LEVEL = 19
# The block of checked streams unless one is given, korv's: blocks to decode
# on threads, at under 0.5% of ratio.
DEFAULT_CHECKED_BLOCK_SIZE = 16 << 20

# korvandel_status
_OK = 0
_OUTPUT_TOO_SMALL = 2

# korvandel_framing
_FRAMING_BARE = 0
_FRAMING_CHECKED = 1

# korvandel_stream_fault
_FAULT_NONE = 0

_CHECK_FAILED = 8

# korvandel_end_directive
_CONTINUE = 0
_FLUSH = 1
_END = 2

# Pieces a streaming file reads from its underlying file, and the room it
# gives the library for each call's output.
_READ_PIECE = 1 << 20
_OUTPUT_ROOM = 1 << 20
# Room behind a result of known size, so that the decoder is never short of
# room while the framing after the last byte is still to be verified.
_SPARE_ROOM = 64


class KorvandelError(Exception):
    """A call of the library failed; status is its name of the failure. For
    a stream that checks refuse, fault names what failed ("block check
    mismatch", ...), block the block it lies in (1 for the first, 0 for
    none) and offset the stream offset where it was found; else they are
    None."""

    def __init__(self, what, status, fault=None, block=None, offset=None):
        message = "%s: %s" % (what, status)
        if fault is not None:
            message += " (%s%s at stream offset %d)" % (
                fault, " in block %d" % block if block else "", offset)
        super().__init__(message)
        self.status = status
        self.fault = fault
        self.block = block
        self.offset = offset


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
    _fields_ = [("fault", ctypes.c_int), ("block", ctypes.c_uint64), ("offset", ctypes.c_uint64)]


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


def _load_library():
    path = os.environ.get("KORVANDEL_LIBRARY")
    if not path:
        path = ctypes.util.find_library("korvandel") or "libkorvandel.so.1"
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(
            "korvandel: cannot load the library %r (%s); set KORVANDEL_LIBRARY to the path of "
            "libkorvandel.so.1" % (path, error)
        ) from None


_lib = _load_library()


def _declare(name, restype, *argtypes):
    function = getattr(_lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


_size = ctypes.c_size_t
_pointer = ctypes.c_void_p
_status_name = _declare("korvandel_status_name", ctypes.c_char_p, ctypes.c_int)
_version_string = _declare("korvandel_version_string", ctypes.c_char_p)
_compress_bound = _declare("korvandel_compress_bound", _size, _size)
_compress_with_options = _declare(
    "korvandel_compress_with_options", _Result, _pointer, _size, _pointer, _size,
    ctypes.POINTER(_Options))
_decompress = _declare("korvandel_decompress", _Result, _pointer, _size, _pointer, _size)
_decompressed_size = _declare("korvandel_decompressed_size", _Result, _pointer, _size)
_create_compressor = _declare(
    "korvandel_create_compressor", _pointer, ctypes.POINTER(_Options))
_free_compressor = _declare("korvandel_free_compressor", None, _pointer)
_compressor_compress = _declare(
    "korvandel_compressor_compress", _Result, _pointer, _pointer, _size, _pointer, _size)
_compress_stream = _declare(
    "korvandel_compress_stream", _Result, _pointer, ctypes.POINTER(_InBuffer),
    ctypes.POINTER(_OutBuffer), ctypes.c_int)
_create_stream_decoder = _declare("korvandel_create_stream_decoder", _pointer)
_free_stream_decoder = _declare("korvandel_free_stream_decoder", None, _pointer)
_decompress_stream = _declare(
    "korvandel_decompress_stream", _Result, _pointer, ctypes.POINTER(_InBuffer),
    ctypes.POINTER(_OutBuffer))
_decompress_stream_end = _declare(
    "korvandel_decompress_stream_end", _Result, _pointer, ctypes.POINTER(_OutBuffer))
_checked_compress_bound = _declare("korvandel_checked_compress_bound", _size, _size, _size)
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


def _name(status):
    name = _status_name(status)
    return name.decode("ascii") if name else "unknown status"


def _check(what, result, report=None):
    if result.status != _OK:
        if report is not None and report.fault != _FAULT_NONE:
            raise KorvandelError(what, _name(result.status), _fault_name(report.fault),
                                 report.block, report.offset)
        raise KorvandelError(what, _name(result.status))
    return result.size


def _fault_name(fault):
    name = _stream_fault_name(fault)
    return name.decode("ascii") if name else "unknown fault"


def _check_stream(what, result, decoder):
    """_check() of a stream decoder's call, with its checks' report."""
    if result.status != _OK and result.status != _OUTPUT_TOO_SMALL:
        _check(what, result, _stream_decoder_checks(decoder).report)
    return result


class _Bytes:
    """A pointer to the bytes of any buffer object, kept valid while it lives:
    the object's own memory when ctypes can reach it, else a copy."""

    def __init__(self, data):
        view = memoryview(data).cast("B")
        self.size = view.nbytes
        if self.size == 0:
            self.keep = None
            self.address = None
        elif not view.readonly:
            self.keep = (ctypes.c_char * self.size).from_buffer(view)
            self.address = ctypes.addressof(self.keep)
        else:
            # bytes reach C without a copy; other read-only buffers are copied.
            self.keep = data if isinstance(data, bytes) else view.tobytes()
            self.address = ctypes.cast(ctypes.c_char_p(self.keep), ctypes.c_void_p).value


def _options(threads=1, block_size=None, memory_limit=0, level=0, checked=False):
    options = _Options()
    options.struct_size = ctypes.sizeof(_Options)
    options.threads = threads
    options.memory_limit = memory_limit
    if block_size is None and checked:
        block_size = DEFAULT_CHECKED_BLOCK_SIZE
    options.block_size = 0 if block_size is None else block_size
    options.level = level
    options.framing = _FRAMING_CHECKED if checked else _FRAMING_BARE
    return options


def _stream_bound(options, size):
    if options.framing == _FRAMING_CHECKED:
        return _checked_compress_bound(size, options.block_size)
    return _compress_bound(size)


def library_version():
    """The version of the loaded library, "1.2.0" for instance."""
    return _version_string().decode("ascii")


def compress_bound(size):
    """The most bytes a compression of `size` bytes writes."""
    return _compress_bound(size)


def compress(data, threads=1, level=0, checked=False, block_size=None):
    """The stream of `data` (any bytes-like object of up to MAX_BUFFER_SIZE
    bytes) at `level` (0: EXACT_LEVEL): at the exact level byte for byte
    what the Korvandel tool writes for a file of these bytes, whatever the
    number of threads (0: one per usable CPU).

    checked=True writes a checked stream instead: the blocks' streams (of
    `block_size` bytes of input, DEFAULT_CHECKED_BLOCK_SIZE unless given)
    with each block's size and check and an index, in tokens that every
    reader, the Korvandel tool among them, decodes to nothing; then any
    input size is taken. decompress() verifies it, on threads if asked, and
    info() reads its index."""
    source = _Bytes(data)
    options = _options(threads, block_size, level=level, checked=checked)
    room = bytearray(_stream_bound(options, source.size))
    target = _Bytes(room)
    size = _check("compress", _compress_with_options(
        source.address, source.size, target.address, len(room), ctypes.byref(options)))
    del target
    del room[size:]
    return bytes(room)


def decompressed_size(stream):
    """The size `stream` decodes to; KorvandelError if it is no valid stream."""
    source = _Bytes(stream)
    return _check("decompressed_size", _decompressed_size(source.address, source.size))


def decompress(stream, threads=1, verify=True):
    """The bytes `stream` decodes to, a bare or a checked stream.

    A checked stream is verified: every block's size and check, its index
    and its end; a damaged or cut one raises KorvandelError ("check failed",
    "incomplete stream") naming the fault, the block and the offset. One
    checked from its first byte decodes on `threads` threads (0: one per
    usable CPU), block by block straight into the result. A bare stream,
    which carries no check, is decoded as the Korvandel tool decodes it.
    verify=False decodes any stream as a bare one, no check read (faster,
    and blind to damage). For results above MAX_BUFFER_SIZE bytes, read the
    stream through open() instead."""
    source = _Bytes(stream)
    if verify:
        index = _memory_index(source)
        if index is not None and index.frames != 0 and index.checked_offset == 0:
            output = bytearray(index.decoded_size)
            target = _Bytes(output)
            report = _CheckReport()
            _check("decompress", _decompress_checked(source.address, source.size, target.address,
                                                     len(output), threads, ctypes.byref(report)),
                   report)
            del target
            return bytes(output)
    measured = _decompressed_size(source.address, source.size)
    if measured.status != _OK and verify:
        # A checked stream cut or damaged inside a token: the verifying
        # decoder tells what and where, beyond "invalid stream".
        _decode_verifying(source, None, 0)
    size = _check("decompressed_size", measured)
    if verify:
        # Not checked from end to end: a bare stream, or a checked one cut
        # or damaged at its end, which the verifying decoder tells apart.
        output = bytearray(size + _SPARE_ROOM)
        _decode_verifying(source, output, size)
        return bytes(memoryview(output)[:size])
    output = bytearray(size)
    target = _Bytes(output)
    _check("decompress", _decompress(source.address, source.size, target.address, size))
    del target
    return bytes(output)


def _decode_verifying(source, output, size):
    """Decodes the stream in `source` (a _Bytes) into `output`, a bytearray
    of `size` bytes and _SPARE_ROOM more, with the verifying decoder, raising
    what it refuses; with output None into scratch room, only for its
    verdict. The room never runs out, so every byte of the stream is read
    and verified, the framing that ends it included."""
    decoder = _create_stream_decoder()
    if not decoder:
        raise KorvandelError("decompress", "out of memory")
    scratch = output is None
    if scratch:
        output = bytearray(_OUTPUT_ROOM)
    target = _Bytes(output)
    try:
        inp = _InBuffer(source.address, source.size, 0)
        out = _OutBuffer(target.address, len(output), 0)
        while inp.pos < inp.size:
            if scratch:
                out.pos = 0
            before = inp.pos
            _check_stream("decompress", _decompress_stream(
                decoder, ctypes.byref(inp), ctypes.byref(out)), decoder)
            if inp.pos == before and out.pos == out.size:
                break  # more output than the stream's measured size: refused below
        while True:
            if scratch:
                out.pos = 0
            result = _check_stream("decompress", _decompress_stream_end(
                decoder, ctypes.byref(out)), decoder)
            if result.status == _OK or out.pos == out.size and not scratch:
                break
        if not scratch and (result.status != _OK or inp.pos != inp.size or out.pos != size):
            raise KorvandelError("decompress", "invalid stream")
    finally:
        del target
        _free_stream_decoder(decoder)


def _memory_index(source):
    """The index of the stream in `source` (a _Bytes), or None when it ends
    in a damaged frame (which decoding then reports in detail)."""
    def read_at(context, offset, buffer, size):
        if offset + size > source.size:
            return 0
        ctypes.memmove(buffer, source.address + offset, size)
        return 1
    index, _ = _read_index(read_at, source.size, frames=False)
    return index


def _read_index(read_at, stream_size, frames):
    """The stream's index and, when `frames` asks for them, its frames'
    blocks (a list of BlockInfo, in stream order), through `read_at`; None
    and the report when a frame is damaged."""
    callback = _READ_AT(read_at)
    source = _StreamSource(None, callback)
    index = _StreamIndex()
    report = _CheckReport()
    result = _read_stream_index(ctypes.byref(source), stream_size, ctypes.byref(index),
                                ctypes.byref(report))
    if result.status != _OK:
        if result.status == _CHECK_FAILED:
            return None, report
        _check("reading the index", result, report)
    frame_blocks = []
    end = stream_size
    while frames and end > index.checked_offset:
        frame = _FrameIndex()
        count = _check_size_query(_read_frame_index(
            ctypes.byref(source), end, ctypes.byref(frame), None, 0, ctypes.byref(report)),
            report)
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


def _check_size_query(result, report):
    if result.status == _OUTPUT_TOO_SMALL:
        return result.size
    return _check("reading the index", result, report)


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


def info(stream):
    """A StreamInfo of `stream`: a bytes-like object, a path, or a binary file
    object that can seek. A checked stream's sizes and blocks come from its
    index, read from its end without decoding; a stream that is not checked
    from end to end is measured by a walk over its tokens (read whole).
    A stream whose index is damaged raises KorvandelError."""
    if isinstance(stream, (str, bytes, os.PathLike)) and not isinstance(stream, bytes):
        with builtins.open(stream, "rb") as file:
            return _file_info(file)
    if hasattr(stream, "seek") and hasattr(stream, "read"):
        return _file_info(stream)
    source = _Bytes(stream)

    def read_at(context, offset, buffer, size):
        if offset + size > source.size:
            return 0
        ctypes.memmove(buffer, source.address + offset, size)
        return 1
    return _info(read_at, source.size, lambda: source)


def _file_info(file):
    size = file.seek(0, io.SEEK_END)

    def read_at(context, offset, buffer, count):
        try:
            file.seek(offset)
            data = file.read(count)
        except (OSError, ValueError):
            return 0
        if len(data) != count:
            return 0
        ctypes.memmove(buffer, data, count)
        return 1

    def whole():
        file.seek(0)
        return _Bytes(file.read())
    return _info(read_at, size, whole)


def _info(read_at, stream_size, whole):
    index, found = _read_index(read_at, stream_size, frames=True)
    if index is None:
        raise KorvandelError("info", "check failed", _fault_name(found.fault), found.block,
                             found.offset)
    checked = index.frames != 0 and index.checked_offset == 0
    if checked:
        decoded = index.decoded_size
    else:
        source = whole()
        decoded = _check("info", _decompressed_size(source.address, source.size))
    return StreamInfo(stream_size, decoded, checked, index.frames, found, index.checked_offset)


class Compressor:
    """A compressor object: one workspace, its tables and its threads kept
    from call to call, for many inputs one after the other. Its streams are
    those of compress() with the same arguments (checked ones with
    checked=True). Not to be used from several threads at once."""

    def __init__(self, threads=1, memory_limit=0, level=0, checked=False, block_size=None):
        options = _options(threads, block_size, memory_limit=memory_limit, level=level,
                           checked=checked)
        self._options = options
        self._handle = _create_compressor(ctypes.byref(options))
        if not self._handle:
            raise KorvandelError("Compressor", "out of memory")
        self._room = bytearray()

    def compress(self, data):
        """The stream of `data`, as compress(data) gives it."""
        if not self._handle:
            raise ValueError("the compressor is closed")
        source = _Bytes(data)
        needed = _stream_bound(self._options, source.size)
        if len(self._room) < needed:
            self._room = bytearray(needed)
        target = _Bytes(self._room)
        size = _check("compress", _compressor_compress(
            self._handle, source.address, source.size, target.address, len(self._room)))
        del target
        return bytes(memoryview(self._room)[:size])

    def close(self):
        """Frees the workspace and stops the threads."""
        if self._handle:
            _free_compressor(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()


class _DecompressingReader(io.RawIOBase):
    """The decoded bytes of a stream read from `file`, in pieces. The bytes
    of a checked block are handed out only once its check has passed, so
    that no reader ever sees bytes a check refuses: up to a block is held."""

    def __init__(self, file):
        super().__init__()
        self._file = file
        self._decoder = _create_stream_decoder()
        if not self._decoder:
            raise KorvandelError("open", "out of memory")
        self._piece = b""
        self._taken = 0
        self._ended = False
        self._room = bytearray(_OUTPUT_ROOM)
        self._room_target = _Bytes(self._room)
        self._held = bytearray()  # delivered by the decoder, not handed out
        self._delivered = 0       # bytes the decoder delivered in all
        self._handed = 0          # bytes handed out in all
        self._final = 0           # of those delivered, the ones no check can refuse

    def readable(self):
        return True

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        if view.nbytes == 0:
            return 0
        while self._final == self._handed and not self._ended:
            self._decode_some()
        count = min(view.nbytes, self._final - self._handed)
        start = len(self._held) - (self._delivered - self._handed)
        view[:count] = self._held[start:start + count]
        self._handed += count
        if start + count >= _OUTPUT_ROOM:
            del self._held[:start + count]
        return count

    def _decode_some(self):
        out = _OutBuffer(self._room_target.address, len(self._room), 0)
        if self._taken == len(self._piece):
            self._piece = self._file.read(_READ_PIECE)
            self._taken = 0
            if not self._piece:
                # The end of the file: the decoder hands out what it holds
                # and says whether the stream ended whole.
                result = _check_stream("reading the stream",
                                       _decompress_stream_end(self._decoder, ctypes.byref(out)),
                                       self._decoder)
                self._ended = result.status == _OK
                self._take(out.pos)
                return
        source = ctypes.cast(ctypes.c_char_p(self._piece), ctypes.c_void_p).value
        inp = _InBuffer(source, len(self._piece), self._taken)
        _check_stream("reading the stream",
                      _decompress_stream(self._decoder, ctypes.byref(inp), ctypes.byref(out)),
                      self._decoder)
        self._taken = inp.pos
        self._take(out.pos)

    def _take(self, count):
        self._held += memoryview(self._room)[:count]
        self._delivered += count
        if self._ended:
            self._final = self._delivered
        else:
            final = _stream_decoder_checks(self._decoder).final_bytes
            self._final = min(self._delivered, max(self._final, final))

    def close(self):
        if self._decoder:
            _free_stream_decoder(self._decoder)
            self._decoder = None
        super().close()


class KorvandelFile(io.BufferedIOBase):
    """A Korvandel stream file, read or written in pieces, in the style of
    gzip.GzipFile: `filename` is a path or a file object opened in binary
    mode, `mode` one of "rb", "wb", "xb" and "ab" ("r", "w", "x", "a" alike).

    Written at `level` (0: EXACT_LEVEL), the data is gathered into blocks
    of `block_size` bytes (default:
    DEFAULT_BLOCK_SIZE, so that a file of up to 2 GiB is the stream the
    Korvandel tool writes for it; a smaller block bounds the memory), each
    compressed on `threads` threads (0: one per usable CPU). flush() ends a block,
    so that what was written so far decodes from the file; close() ends the
    stream. Appending ("ab") adds a stream behind the file's, which decodes
    to the two contents one after the other. checked=True writes a checked
    stream: each block (DEFAULT_CHECKED_BLOCK_SIZE unless block_size is
    given) with its size and check, and the index at close().

    Read, the file decodes in bounded memory whatever its size, and an
    invalid or cut stream raises KorvandelError. A checked stream is
    verified as it comes, and a block's bytes are handed out only once its
    check has passed (so up to a block is held)."""

    def __init__(self, filename, mode="rb", threads=1, block_size=None, level=0, checked=False):
        super().__init__()
        mode = mode.replace("b", "")
        if mode not in ("r", "w", "x", "a"):
            raise ValueError("invalid mode: %r" % mode)
        self._mode = mode
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._file = builtins.open(filename, mode + "b")
            self._owns_file = True
            self.name = os.fspath(filename)
        elif hasattr(filename, "read" if mode == "r" else "write"):
            self._file = filename
            self._owns_file = False
            self.name = getattr(filename, "name", "")
        else:
            raise TypeError("filename must be a path or a file object")
        self._reader = None
        self._compressor = None
        try:
            if mode == "r":
                self._reader = io.BufferedReader(_DecompressingReader(self._file), _READ_PIECE)
            else:
                options = _options(threads, block_size, level=level, checked=checked)
                self._compressor = _create_compressor(ctypes.byref(options))
                if not self._compressor:
                    raise KorvandelError("open", "out of memory or an invalid block size")
                self._room = bytearray(_OUTPUT_ROOM)
                self._room_target = _Bytes(self._room)
        except BaseException:
            if self._owns_file:
                self._file.close()
            raise

    # Reading

    def readable(self):
        return self._mode == "r"

    def read(self, size=-1):
        self._check_reading()
        return self._reader.read(size)

    def read1(self, size=-1):
        self._check_reading()
        return self._reader.read1(size)

    def readinto(self, buffer):
        self._check_reading()
        return self._reader.readinto(buffer)

    def peek(self, size=0):
        self._check_reading()
        return self._reader.peek(size)

    def readline(self, size=-1):
        self._check_reading()
        return self._reader.readline(size)

    def _check_reading(self):
        if self.closed:
            raise ValueError("I/O operation on a closed file")
        if self._mode != "r":
            raise io.UnsupportedOperation("not open for reading")

    # Writing

    def writable(self):
        return self._mode != "r"

    def write(self, data):
        self._check_writing()
        source = _Bytes(data)
        self._push(source, _CONTINUE)
        return source.size

    def flush(self):
        # Also called by close(), once the stream has ended.
        if self._compressor and not self.closed:
            self._push(_Bytes(b""), _FLUSH)
            self._file.flush()

    def _push(self, source, directive):
        inp = _InBuffer(source.address, source.size, 0)
        while True:
            out = _OutBuffer(self._room_target.address, len(self._room), 0)
            result = _compress_stream(self._compressor, ctypes.byref(inp), ctypes.byref(out),
                                      directive)
            _check("writing the stream", result)
            if out.pos:
                self._file.write(memoryview(self._room)[:out.pos])
            done = inp.pos == inp.size if directive == _CONTINUE else result.size == 0
            if done:
                return

    def _check_writing(self):
        if self.closed:
            raise ValueError("I/O operation on a closed file")
        if self._mode == "r":
            raise io.UnsupportedOperation("not open for writing")

    # Both

    def seekable(self):
        return False

    def fileno(self):
        return self._file.fileno()

    def close(self):
        if self.closed:
            return
        try:
            if self._compressor:
                try:
                    self._push(_Bytes(b""), _END)
                finally:
                    _free_compressor(self._compressor)
                    self._compressor = None
            if self._reader is not None:
                self._reader.close()
        finally:
            try:
                if self._owns_file:
                    self._file.close()
            finally:
                super().close()


def open(filename, mode="rb", threads=1, block_size=None, level=0, encoding=None, errors=None,
         newline=None, checked=False):
    """A Korvandel stream file, as gzip.open opens a gzip one: binary modes
    ("rb", "wb", "xb", "ab") give a KorvandelFile, text modes ("rt", "wt",
    "xt", "at") one wrapped in io.TextIOWrapper with the encoding, errors and
    newline given."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % mode)
        binary = KorvandelFile(filename, mode.replace("t", ""), threads, block_size, level,
                               checked)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes only")
    return KorvandelFile(filename, mode, threads, block_size, level, checked)
