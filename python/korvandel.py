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

Every failure raises KorvandelError, whose status is the library's status
name ("invalid stream", "out of memory", ...).
"""

import builtins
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
    "compress_bound",
    "open",
    "library_version",
    "MAX_BUFFER_SIZE",
    "DEFAULT_BLOCK_SIZE",
    "MIN_LEVEL",
    "DEFAULT_LEVEL",
    "MAX_LEVEL",
]

MAX_BUFFER_SIZE = 2147483647
DEFAULT_BLOCK_SIZE = MAX_BUFFER_SIZE
MIN_LEVEL = -9
DEFAULT_LEVEL = 3
MAX_LEVEL = 19

# korvandel_status
_OK = 0
_OUTPUT_TOO_SMALL = 2

# korvandel_end_directive
_CONTINUE = 0
_FLUSH = 1
_END = 2

# Pieces a streaming file reads from its underlying file, and the room it
# gives the library for each call's output.
_READ_PIECE = 1 << 20
_OUTPUT_ROOM = 1 << 20


class KorvandelError(Exception):
    """A call of the library failed; status is its name of the failure."""

    def __init__(self, what, status):
        super().__init__("%s: %s" % (what, status))
        self.status = status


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


def _name(status):
    name = _status_name(status)
    return name.decode("ascii") if name else "unknown status"


def _check(what, result):
    if result.status != _OK:
        raise KorvandelError(what, _name(result.status))
    return result.size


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


def _options(threads=1, block_size=None, memory_limit=0, level=0):
    options = _Options()
    options.struct_size = ctypes.sizeof(_Options)
    options.threads = threads
    options.memory_limit = memory_limit
    options.block_size = 0 if block_size is None else block_size
    options.level = level
    return options


def library_version():
    """The version of the loaded library, "1.2.0" for instance."""
    return _version_string().decode("ascii")


def compress_bound(size):
    """The most bytes a compression of `size` bytes writes."""
    return _compress_bound(size)


def compress(data, threads=1, level=0):
    """The stream of `data` (any bytes-like object of up to MAX_BUFFER_SIZE
    bytes) at `level` (0: DEFAULT_LEVEL): at the default level byte for byte
    what the Korvandel tool writes for a file of these bytes, whatever the
    number of threads (0: one per usable CPU)."""
    source = _Bytes(data)
    room = bytearray(_compress_bound(source.size))
    target = _Bytes(room)
    options = _options(threads, level=level)
    size = _check("compress", _compress_with_options(
        source.address, source.size, target.address, len(room), ctypes.byref(options)))
    del target
    del room[size:]
    return bytes(room)


def decompressed_size(stream):
    """The size `stream` decodes to; KorvandelError if it is no valid stream."""
    source = _Bytes(stream)
    return _check("decompressed_size", _decompressed_size(source.address, source.size))


def decompress(stream):
    """The bytes `stream` decodes to. The whole stream is checked first; for
    results above MAX_BUFFER_SIZE bytes, read it through open() instead."""
    source = _Bytes(stream)
    size = _check("decompressed_size", _decompressed_size(source.address, source.size))
    output = bytearray(size)
    target = _Bytes(output)
    _check("decompress", _decompress(source.address, source.size, target.address, size))
    del target
    return bytes(output)


class Compressor:
    """A compressor object: one workspace, its tables and its threads kept
    from call to call, for many inputs one after the other. Its streams are
    those of compress(). Not to be used from several threads at once."""

    def __init__(self, threads=1, memory_limit=0, level=0):
        options = _options(threads, memory_limit=memory_limit, level=level)
        self._handle = _create_compressor(ctypes.byref(options))
        if not self._handle:
            raise KorvandelError("Compressor", "out of memory")
        self._room = bytearray()

    def compress(self, data):
        """The stream of `data`, as compress(data) gives it."""
        if not self._handle:
            raise ValueError("the compressor is closed")
        source = _Bytes(data)
        needed = _compress_bound(source.size)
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
    """The decoded bytes of a stream read from `file`, in pieces."""

    def __init__(self, file):
        super().__init__()
        self._file = file
        self._decoder = _create_stream_decoder()
        if not self._decoder:
            raise KorvandelError("open", "out of memory")
        self._piece = b""
        self._taken = 0
        self._ended = False

    def readable(self):
        return True

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        if self._ended or view.nbytes == 0:
            return 0
        target = _Bytes(view)
        out = _OutBuffer(target.address, view.nbytes, 0)
        while out.pos == 0:
            if self._taken == len(self._piece):
                self._piece = self._file.read(_READ_PIECE)
                self._taken = 0
                if not self._piece:
                    # The end of the file: the decoder hands out what it
                    # holds and says whether the stream ended whole.
                    result = _decompress_stream_end(self._decoder, ctypes.byref(out))
                    if result.status == _OUTPUT_TOO_SMALL:
                        break
                    _check("reading the stream", result)
                    self._ended = True
                    break
            source = ctypes.cast(ctypes.c_char_p(self._piece), ctypes.c_void_p).value
            inp = _InBuffer(source, len(self._piece), self._taken)
            _check("reading the stream",
                   _decompress_stream(self._decoder, ctypes.byref(inp), ctypes.byref(out)))
            self._taken = inp.pos
        del target
        return out.pos

    def close(self):
        if self._decoder:
            _free_stream_decoder(self._decoder)
            self._decoder = None
        super().close()


class KorvandelFile(io.BufferedIOBase):
    """A Korvandel stream file, read or written in pieces, in the style of
    gzip.GzipFile: `filename` is a path or a file object opened in binary
    mode, `mode` one of "rb", "wb", "xb" and "ab" ("r", "w", "x", "a" alike).

    Written at `level` (0: DEFAULT_LEVEL), the data is gathered into blocks
    of `block_size` bytes (default:
    DEFAULT_BLOCK_SIZE, so that a file of up to 2 GiB is the stream the
    Korvandel tool writes for it; a smaller block bounds the memory), each
    compressed on `threads` threads (0: one per usable CPU). flush() ends a block,
    so that what was written so far decodes from the file; close() ends the
    stream. Appending ("ab") adds a stream behind the file's, which decodes
    to the two contents one after the other.

    Read, the file decodes in bounded memory whatever its size, and an
    invalid or cut stream raises KorvandelError."""

    def __init__(self, filename, mode="rb", threads=1, block_size=None, level=0):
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
                options = _options(threads, block_size, level=level)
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
         newline=None):
    """A Korvandel stream file, as gzip.open opens a gzip one: binary modes
    ("rb", "wb", "xb", "ab") give a KorvandelFile, text modes ("rt", "wt",
    "xt", "at") one wrapped in io.TextIOWrapper with the encoding, errors and
    newline given."""
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % mode)
        binary = KorvandelFile(filename, mode.replace("t", ""), threads, block_size, level)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes only")
    return KorvandelFile(filename, mode, threads, block_size, level)
