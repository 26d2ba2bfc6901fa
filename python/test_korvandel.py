"""Tests of the korvandel module's interface: python3 -m unittest, in this folder.

The library comes from KORVANDEL_LIBRARY (CTest gives the build's), korv and
the Korvandel tool from KORVANDEL_KORV and KORVANDEL_TOOL, the corpus from
KORVANDEL_CORPUS_DIR (by default ../../shared/corpus beside the repository;
empty: none); the tests that need one skip when it is absent.
"""

import array
import io
import os
import pathlib
import random
import re
import subprocess
import tempfile
import threading
import time
import unittest

import korvandel

HERE = pathlib.Path(__file__).resolve().parent
_CORPUS_SETTING = os.environ.get("KORVANDEL_CORPUS_DIR",
                                 str(HERE.parent.parent / "shared" / "corpus"))
# An empty setting names no corpus, not the current folder.
CORPUS = pathlib.Path(_CORPUS_SETTING) if _CORPUS_SETTING else None
KORV = os.path.abspath(os.environ["KORVANDEL_KORV"]) if os.environ.get("KORVANDEL_KORV") else ""
TOOL = os.path.abspath(os.environ["KORVANDEL_TOOL"]) if os.environ.get("KORVANDEL_TOOL") else ""


def named_corpus_files(test, largest=None):
    """The name and bytes of every corpus file (up to `largest` bytes), each
    in a subtest of `test`, which is skipped when there is no corpus."""
    if CORPUS is None:
        test.skipTest("no corpus given (KORVANDEL_CORPUS_DIR is empty)")
    files = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []
    files = [p for p in files if largest is None or p.stat().st_size <= largest]
    if not files:
        test.skipTest("no corpus in %s" % CORPUS)
    for path in files:
        with test.subTest(file=path.name):
            yield path.name, path.read_bytes()


def each_corpus_file(test):
    """The bytes of every corpus file, each in a subtest of `test`."""
    for _, data in named_corpus_files(test):
        yield data


def words(size, seed):
    """Text-like bytes: words of a small vocabulary, repeats near and far."""
    vocabulary = [b"stream ", b"token ", b"window ", b"match ", b"literal ", b"the ", b"of ",
                  b"\n", b"Korvandel ", b"decoder "]
    generator = random.Random(seed)
    out = b"".join(generator.choices(vocabulary, k=size // 4 + 1))
    return out[:size]


def noise_between_words(block_size):
    """A block of words, a block of bytes that do not repeat (a literal
    changed there keeps every token valid) and some words again."""
    return (words(block_size, 11) + random.Random(12).randbytes(block_size) +
            words(block_size // 3, 13))


# The 100 MB input, made chunk by chunk so that the reader's side can make it
# again to compare: each 1 MiB chunk is a rotation of one text base with a
# little noise, so that matches reach back across chunks.
BIG_CHUNK = 1 << 20
BIG_CHUNKS = 100
_BIG_BASE = words(BIG_CHUNK, 7)


def big_chunk(index):
    shift = (index * 7919) % BIG_CHUNK
    noise = random.Random(index).randbytes(64)
    chunk = _BIG_BASE[shift:] + _BIG_BASE[:shift]
    return chunk[:1000] + noise + chunk[1000 + len(noise):]


def read_all(reader, piece):
    got = bytearray()
    while True:
        chunk = reader.read(piece)
        if not chunk:
            return bytes(got)
        got += chunk


class LibraryTest(unittest.TestCase):
    def test_values_asked_of_the_library_are_the_headers(self):
        header = (HERE.parent / "include" / "korvandel" / "korvandel.h").read_text()

        def macro(name):
            found = re.search(r"#define %s \(?(-?\d+)\)?\n" % name, header)
            self.assertIsNotNone(found, name)
            return int(found.group(1))

        self.assertEqual((korvandel.MIN_LEVEL, korvandel.DEFAULT_LEVEL, korvandel.MAX_LEVEL),
                         (macro("KORVANDEL_MIN_LEVEL"), macro("KORVANDEL_DEFAULT_LEVEL"),
                          macro("KORVANDEL_MAX_LEVEL")))
        self.assertEqual(korvandel.MAX_BUFFER_SIZE, 2147483647)
        self.assertEqual(korvandel.DEFAULT_BLOCK_SIZE, korvandel.MAX_BUFFER_SIZE)
        self.assertEqual(korvandel.DEFAULT_CHECKED_BLOCK_SIZE, 16 << 20)
        version = ".".join(str(macro("KORVANDEL_VERSION_" + part))
                           for part in ("MAJOR", "MINOR", "PATCH"))
        self.assertEqual(korvandel.library_version(), version)
        self.assertEqual(korvandel.__version__, version)

    def test_a_missing_library_names_every_place_tried(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "libkorvandel.so.2")
            run = subprocess.run(
                [os.sys.executable, "-c", "import korvandel"], cwd=HERE, capture_output=True,
                text=True, env=dict(os.environ, KORVANDEL_LIBRARY=missing))
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("ImportError", run.stderr)
        self.assertIn(missing + ": no such file", run.stderr)
        self.assertIn("KORVANDEL_LIBRARY", run.stderr)

    def test_found_beside_the_module(self):
        # A copy of the module with the library beside it, no variable set.
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / "korvandel.py").write_bytes(
                (HERE / "korvandel.py").read_bytes())
            os.symlink(os.path.realpath(korvandel.library_path()),
                       os.path.join(folder, "libkorvandel.so.2"))
            environment = dict(os.environ)
            environment.pop("KORVANDEL_LIBRARY", None)
            run = subprocess.run(
                [os.sys.executable, "-c", "import korvandel; print(korvandel.library_path())"],
                cwd=folder, capture_output=True, text=True, env=environment)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.strip(), os.path.join(folder, "libkorvandel.so.2"))


class OneShotTest(unittest.TestCase):
    def test_round_trips_of_generated_inputs(self):
        inputs = [b"", b"x", b"a" * 40, words(5000, 1), random.Random(2).randbytes(70000),
                  words(300000, 3)]
        for data in inputs:
            with self.subTest(size=len(data)):
                stream = korvandel.compress(data)
                self.assertLessEqual(len(stream), korvandel.compress_bound(len(data)))
                self.assertEqual(korvandel.decompressed_size(stream), len(data))
                self.assertEqual(korvandel.decompress(stream), data)
                self.assertEqual(korvandel.decompress(stream, checked=False), data)
                # Threads never change the stream, and the exact level is
                # the tool's.
                self.assertEqual(korvandel.compress(data, threads=0), stream)
                self.assertEqual(korvandel.compress(data, level=korvandel.EXACT_LEVEL), stream)
                for level in (korvandel.MIN_LEVEL, 1, korvandel.DEFAULT_LEVEL, korvandel.MAX_LEVEL):
                    self.assertEqual(korvandel.decompress(korvandel.compress(data, level=level)),
                                     data)

    def test_any_bytes_like_input(self):
        data = words(10000, 4)
        stream = korvandel.compress(data)
        padded = b"~" * 13 + data + b"~" * 5
        kinds = [bytearray(data), memoryview(data), memoryview(bytearray(data)),
                 memoryview(padded)[13:13 + len(data)], array.array("B", data)]
        for given in kinds:
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(korvandel.compress(given), stream)
        padded_stream = b"~" * 7 + stream
        for given in (bytearray(stream), memoryview(padded_stream)[7:]):
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(korvandel.decompress(given), data)
                self.assertEqual(korvandel.decompressed_size(given), len(data))
        with self.assertRaises(TypeError):
            korvandel.compress("text")

    def test_invalid_streams_raise(self):
        for stream in (b"\x05\x00", b"\x08", b"\x10abc"):
            for checked in (None, False, True):
                with self.subTest(stream=stream, checked=checked):
                    with self.assertRaises(korvandel.KorvandelError) as raised:
                        korvandel.decompress(stream, checked=checked)
                    self.assertEqual(raised.exception.status, "invalid stream")

    def test_max_output_size(self):
        data = words(100000, 5)
        streams = {"bare": korvandel.compress(data),
                   "checked": korvandel.compress(data, checked=True, block_size=30000)}
        for name, stream in streams.items():
            for checked in (None, True, False):
                if name == "bare" and checked:
                    continue
                with self.subTest(stream=name, checked=checked):
                    self.assertEqual(korvandel.decompress(stream, checked=checked,
                                                          max_output_size=len(data)), data)
                    with self.assertRaises(korvandel.KorvandelError) as raised:
                        korvandel.decompress(stream, checked=checked,
                                             max_output_size=len(data) - 1)
                    self.assertEqual(raised.exception.status, "too large")
                    self.assertIn("more than the %d allowed" % (len(data) - 1),
                                  str(raised.exception))

    def test_results_too_large_to_measure_grow_within_their_bounds(self):
        # A bare stream whose result passes 2 GiB cannot be measured first:
        # its result grows as the decoder delivers, bounded by the stream's
        # expansion and the caller's limit. Here on small streams, through
        # that path itself.
        data = words(300000, 22)
        cases = [(korvandel.compress(data), data),
                 (korvandel.compress(data, checked=True, block_size=65536), data),
                 (bytes(80000) + korvandel.compress(data, checked=True), None),
                 (korvandel.compress(data)[:-1], None)]
        for stream, expected in cases:
            with korvandel._View(stream) as source:
                for limit in (None, len(data), len(data) - 1):
                    with self.subTest(size=len(stream), limit=limit):
                        if expected is None or (limit is not None and limit < len(data)):
                            with self.assertRaises(korvandel.KorvandelError):
                                korvandel._decode_growing(source, korvandel._CHECKS_STRICT,
                                                          False, limit)
                        else:
                            self.assertEqual(korvandel._decode_growing(
                                source, korvandel._CHECKS_STRICT, False, limit), expected)

    def test_arguments_are_checked(self):
        for call in (lambda: korvandel.compress(b"x", threads=-1),
                     lambda: korvandel.compress(b"x", block_size=0, checked=True),
                     lambda: korvandel.decompress(b"", checked=True, verify=False)):
            with self.assertRaises(ValueError):
                call()
        with self.assertRaises(TypeError):
            korvandel.compress(b"x", level=1.5)
        # Levels beyond either end are that end, as the library takes them.
        data = words(20000, 6)
        self.assertEqual(korvandel.compress(data, level=1000),
                         korvandel.compress(data, level=korvandel.MAX_LEVEL))
        self.assertEqual(korvandel.compress(data, level=-1000),
                         korvandel.compress(data, level=korvandel.MIN_LEVEL))

    def test_bounds(self):
        self.assertEqual(korvandel.compress_bound(7), 8)
        data = random.Random(7).randbytes(100000)
        for block in (1000, 65536):
            stream = korvandel.compress(data, checked=True, block_size=block)
            self.assertLessEqual(len(stream),
                                 korvandel.compress_bound(len(data), checked=True, block_size=block))
        self.assertGreater(korvandel.compress_memory(1 << 20), 1 << 20)
        self.assertGreater(korvandel.compress_memory(16 << 20), korvandel.compress_memory(1 << 20))

    def test_corpus(self):
        for data in each_corpus_file(self):
            stream = korvandel.compress(data, threads=0)
            self.assertEqual(korvandel.decompress(stream), data)


class CompressorTest(unittest.TestCase):
    def test_pieces_give_the_stream_of_compress(self):
        data = words(300000, 8)
        for checked, block in ((True, 65536), (True, None), (False, None)):
            with self.subTest(checked=checked, block=block):
                expected = korvandel.compress(data, checked=checked, block_size=block)
                with korvandel.Compressor(checked=checked, block_size=block) as compressor:
                    parts = [compressor.compress(data[at:at + 9999])
                             for at in range(0, len(data), 9999)]
                    parts.append(compressor.flush())
                    self.assertEqual(compressor.last_mode, korvandel.Compressor.FLUSH_FRAME)
                    self.assertEqual(b"".join(parts), expected)
                    # A whole block is out before the end; a bare stream of
                    # one block waits for it.
                    self.assertEqual(any(parts[:-1]), block is not None)
                    # The next stream starts afresh.
                    again = compressor.compress(data) + compressor.flush()
                    self.assertEqual(again, expected)

    def test_flush_block_makes_what_was_given_decodable(self):
        first, second = words(50000, 9), words(30000, 10)
        with korvandel.Compressor() as compressor:
            out = compressor.compress(first) + compressor.flush(korvandel.Compressor.FLUSH_BLOCK)
            # A checked stream whose frame is still open: the bytes so far
            # verified, its end still to come.
            decompressor = korvandel.Decompressor()
            self.assertEqual(decompressor.decompress(out), first)
            with self.assertRaises(korvandel.KorvandelError) as raised:
                korvandel.decompress(out)
            self.assertEqual(raised.exception.status, "incomplete stream")
            out += compressor.compress(second, korvandel.Compressor.FLUSH_FRAME)
        self.assertEqual(korvandel.decompress(out), first + second)

    def test_many_messages_each_a_whole_stream(self):
        generator = random.Random(5)
        for checked in (False, True):
            with korvandel.Compressor(checked=checked) as compressor:
                for number in range(60):
                    message = words(generator.choice([0, 1, 100, 4096, 9000, 70000]), number)
                    stream = compressor.compress(message, korvandel.Compressor.FLUSH_FRAME)
                    self.assertEqual(stream, korvandel.compress(message, checked=checked))
        with self.assertRaises(ValueError):
            compressor.compress(b"closed")

    def test_reset_drops_the_stream_in_progress(self):
        with korvandel.Compressor(checked=False) as compressor:
            compressor.compress(b"dropped " * 100)
            compressor.reset()
            stream = compressor.compress(b"kept") + compressor.flush()
        self.assertEqual(korvandel.decompress(stream), b"kept")

    def test_threads(self):
        data = words(600000, 6)
        with korvandel.Compressor(threads=4, checked=False) as compressor:
            stream = compressor.compress(data) + compressor.flush()
        self.assertEqual(stream, korvandel.compress(data))


class DecompressorTest(unittest.TestCase):
    def test_pieces_and_max_length(self):
        data = noise_between_words(40000) + words(100000, 14)
        streams = {"bare": korvandel.compress(data),
                   "checked": korvandel.compress(data, checked=True, block_size=30000)}
        for name, stream in streams.items():
            for piece, most in ((1, 7), (333, 5000), (10 ** 6, -1), (4096, 0)):
                with self.subTest(stream=name, piece=piece, max_length=most):
                    decompressor = korvandel.Decompressor()
                    self.assertTrue(decompressor.needs_input)
                    got = bytearray()
                    at = 0
                    while at < len(stream) or not decompressor.needs_input:
                        if decompressor.needs_input:
                            out = decompressor.decompress(stream[at:at + piece], most)
                            at += piece
                            self.assertLessEqual(len(out), most if most >= 0 else len(data))
                        else:
                            # What the limit left: a limit of 0 keeps the
                            # input whole for a later call.
                            out = decompressor.decompress(b"", most if most else -1)
                        if most >= 0:
                            self.assertLessEqual(len(out), most or len(data))
                        got += out
                    self.assertFalse(decompressor.eof)
                    got += decompressor.flush()
                    self.assertTrue(decompressor.eof)
                    self.assertEqual(decompressor.unused_data, b"")
                    self.assertEqual(bytes(got), data)
                    with self.assertRaises(EOFError):
                        decompressor.decompress(b"more")

    def test_flush_with_max_length_and_a_cut_stream(self):
        data = words(200000, 15)
        stream = korvandel.compress(data, checked=True, block_size=50000)
        decompressor = korvandel.Decompressor()
        got = decompressor.decompress(stream, 0)
        self.assertFalse(decompressor.needs_input)
        while not decompressor.eof:
            piece = decompressor.flush(30000)
            self.assertLessEqual(len(piece), 30000)
            got += piece
        self.assertEqual(got, data)
        for cut in (len(stream) - 1, len(stream) // 2, 10):
            with self.subTest(cut=cut):
                decompressor = korvandel.Decompressor()
                early = decompressor.decompress(stream[:cut])
                self.assertEqual(early, data[:len(early)])
                with self.assertRaises(korvandel.KorvandelError):
                    decompressor.flush()
                with self.assertRaises(korvandel.KorvandelError):
                    decompressor.flush()

    def test_checks_asked(self):
        data = words(30000, 16)
        bare = korvandel.compress(data)
        checked = korvandel.compress(data, checked=True)
        with_no_op = b"\x00" + bare
        cases = [(bare, True, None), (checked, True, data), (bare + checked, True, None),
                 (with_no_op, None, None), (with_no_op, False, data), (bare + checked, None,
                                                                       data + data)]
        for stream, checks, expected in cases:
            with self.subTest(size=len(stream), checked=checks):
                for way in ("decompress", "Decompressor", "open"):
                    if expected is None:
                        with self.assertRaises(korvandel.KorvandelError):
                            decode(way, stream, checks)
                    else:
                        self.assertEqual(decode(way, stream, checks), expected)


def decode(way, stream, checked=None, piece=7000, threads=1):
    """The bytes `stream` decodes to through one way of the module."""
    if way == "decompress":
        return korvandel.decompress(stream, threads, checked=checked)
    if way == "Decompressor":
        decompressor = korvandel.Decompressor(checked)
        out = b"".join(decompressor.decompress(stream[at:at + piece])
                       for at in range(0, len(stream), piece))
        return out + decompressor.flush()
    with korvandel.open(io.BytesIO(stream), "rb", checked=checked) as f:
        return f.read()


class FileTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self.folder.name) / "data.korv"

    def tearDown(self):
        self.folder.cleanup()

    def test_written_in_pieces_is_the_stream_of_compress(self):
        data = words(200000, 8)
        for checked in (None, False):
            with korvandel.open(self.path, "wb", checked=checked) as f:
                for at in range(0, len(data), 777):
                    self.assertEqual(f.write(data[at:at + 777]), len(data[at:at + 777]))
                self.assertEqual(f.tell(), len(data))
            # Checked unless asked otherwise, as korv writes.
            self.assertEqual(self.path.read_bytes(),
                             korvandel.compress(data, checked=checked is None))
            for piece in (1, 1000, 1 << 20, -1):
                with self.subTest(checked=checked, piece=piece), \
                        korvandel.open(self.path, "rb") as f:
                    self.assertEqual(read_all(f, piece), data)

    def test_reading_methods(self):
        lines = [b"line %d of the file\n" % n for n in range(5000)]
        data = b"".join(lines)
        self.path.write_bytes(korvandel.compress(data, checked=True, block_size=4096))
        with korvandel.open(self.path) as f:
            self.assertEqual(f.mode, "rb")
            self.assertTrue(f.peek(1).startswith(b"line 0"))
            self.assertEqual(f.readline(), lines[0])
            buffer = bytearray(10)
            self.assertEqual(f.readinto(buffer), 10)
            self.assertEqual(bytes(buffer), data[len(lines[0]):len(lines[0]) + 10])
            self.assertEqual(f.tell(), len(lines[0]) + 10)
            self.assertEqual(f.seek(50000), 50000)
            self.assertEqual(f.read(20), data[50000:50020])
            self.assertEqual(f.seek(-30, io.SEEK_CUR), 49990)
            self.assertEqual(f.read(5), data[49990:49995])
            self.assertEqual(f.seek(10), 10)
            self.assertEqual(f.read(5), data[10:15])
            f.seek(0)
            self.assertEqual(list(f), lines)
            self.assertEqual(f.read(), b"")
            with self.assertRaises(ValueError):
                f.seek(0, io.SEEK_END)
        with self.assertRaises(ValueError):
            f.read()

    def test_flush_makes_what_was_written_decodable(self):
        first, second = words(50000, 9), words(30000, 10)
        with open(self.path, "wb") as raw:
            with korvandel.open(raw, "wb", block_size=16384) as f:
                f.write(first)
                f.flush()
                with korvandel.open(self.path) as reader:
                    self.assertEqual(reader.read(len(first)), first)
                f.write(second)
            self.assertFalse(raw.closed)
        self.assertEqual(korvandel.decompress(self.path.read_bytes()), first + second)

    def test_text_append_exclusive_and_file_objects(self):
        with korvandel.open(self.path, "wt", encoding="utf-8") as f:
            f.write("first line, æøå\n")
        with korvandel.open(self.path, "at", encoding="utf-8") as f:
            f.write("second line\n")
        with korvandel.open(self.path, "rt", encoding="utf-8") as f:
            self.assertEqual(f.readlines(), ["first line, æøå\n", "second line\n"])
        # Two checked streams one after the other: one checked stream, every
        # byte of it checked.
        self.assertEqual(korvandel.decompress(self.path.read_bytes(), checked=True),
                         "first line, æøå\nsecond line\n".encode())
        memory = io.BytesIO()
        with korvandel.KorvandelFile(memory, "wb") as f:
            f.write(b"in memory")
        self.assertFalse(memory.closed)
        self.assertEqual(korvandel.decompress(memory.getvalue()), b"in memory")
        with self.assertRaises(FileExistsError):
            korvandel.open(self.path, "xb")
        fresh = self.path.with_suffix(".new")
        with korvandel.open(fresh, "x") as f:
            f.write(b"new")
            f.seek(10)
            with self.assertRaises(OSError):
                f.seek(2)
        self.assertEqual(korvandel.decompress(fresh.read_bytes()), b"new" + bytes(7))

    def test_damaged_files_raise_after_the_verified_bytes(self):
        data = noise_between_words(65536)
        stream = korvandel.compress(data, checked=True, block_size=65536)
        damaged = bytearray(stream)
        damaged[korvandel.info(stream).blocks[1].stream_offset + 3] ^= 0x01
        self.path.write_bytes(damaged)
        with korvandel.open(self.path, "rb") as f:
            self.assertEqual(f.read(65536), data[:65536])
            with self.assertRaises(korvandel.KorvandelError) as raised:
                f.read()
        self.assertEqual(raised.exception.fault, "block check mismatch")
        self.assertEqual(raised.exception.block, 2)
        self.assertIn(str(self.path), str(raised.exception))
        bare = korvandel.compress(words(20000, 11))
        # Ending inside a token, and beginning with a match before any output.
        for damaged in (bare + b"\x10", b"\x05\x00" + bare):
            with self.subTest(size=len(damaged)):
                self.path.write_bytes(damaged)
                with korvandel.open(self.path, "rb") as f:
                    with self.assertRaises(korvandel.KorvandelError):
                        f.read()

    def test_wrong_modes(self):
        for mode in ("rw", "rbt", "w+", "", "br"):
            with self.subTest(mode=mode), self.assertRaises(ValueError):
                korvandel.open(self.path, mode)
        with korvandel.open(self.path, "wb") as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.read()
        with korvandel.open(self.path, "rb") as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"x")
        with self.assertRaises(ValueError):
            korvandel.open(self.path, "rb", encoding="utf-8")

    def test_corpus_through_the_writer_and_reader(self):
        for data in each_corpus_file(self):
            with korvandel.open(self.path, "wb", threads=0) as f:
                for at in range(0, len(data), 1 << 16):
                    f.write(data[at:at + (1 << 16)])
            self.assertEqual(self.path.read_bytes(), korvandel.compress(data, checked=True))
            with korvandel.open(self.path, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_100_MB_through_the_writer_and_reader(self):
        with korvandel.open(self.path, "wb", threads=0, block_size=8 << 20) as f:
            for index in range(BIG_CHUNKS):
                f.write(big_chunk(index))
        self.assertLess(self.path.stat().st_size, BIG_CHUNKS * BIG_CHUNK // 2)
        self.assertEqual(len(korvandel.info(self.path).blocks), -(-BIG_CHUNKS // 8))
        with korvandel.open(self.path, "rb") as f:
            for index in range(BIG_CHUNKS):
                self.assertEqual(f.read(BIG_CHUNK), big_chunk(index), "chunk %d" % index)
            self.assertEqual(f.read(), b"")


class CheckedTest(unittest.TestCase):
    BLOCK = 65536

    def test_round_trips_and_the_index(self):
        inputs = [b"", b"x", words(self.BLOCK, 1), words(5 * self.BLOCK + 17, 2),
                  noise_between_words(self.BLOCK)]
        for data in inputs:
            with self.subTest(size=len(data)):
                stream = korvandel.compress(data, checked=True, block_size=self.BLOCK)
                self.assertNotEqual(stream, korvandel.compress(data))
                for threads in (1, 3, 0):
                    self.assertEqual(korvandel.decompress(stream, threads=threads), data)
                    self.assertEqual(korvandel.decompress(stream, threads, checked=True), data)
                # Every reader decodes it: the tool's way, without checks.
                self.assertEqual(korvandel.decompress(stream, verify=False), data)
                self.assertEqual(korvandel.decompressed_size(stream), len(data))
                found = korvandel.info(stream)
                blocks = -(-len(data) // self.BLOCK)
                self.assertEqual((found.stream_size, found.decoded_size, found.checked,
                                  found.frames, len(found.blocks), found.checked_offset),
                                 (len(stream), len(data), True, 1, blocks, 0))
                offset = 0
                for block in found.blocks:
                    self.assertEqual(block.decoded_offset, offset)
                    part = stream[block.stream_offset:block.stream_offset + block.stream_size]
                    self.assertEqual(korvandel.decompress(part), data[offset:offset +
                                                                      block.decoded_size])
                    offset += block.decoded_size
                self.assertEqual(offset, len(data))

    def test_info_of_files_and_bare_streams(self):
        data = words(3 * self.BLOCK, 5)
        checked = korvandel.compress(data, checked=True, block_size=self.BLOCK)
        bare = korvandel.compress(data)
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder) / "words.korv"
            path.write_bytes(checked + checked)
            two = korvandel.info(path)
            self.assertEqual((two.decoded_size, two.frames, len(two.blocks), two.checked),
                             (2 * len(data), 2, 6, True))
            self.assertEqual([b.decoded_offset for b in two.blocks],
                             [i * self.BLOCK for i in range(6)])
            with path.open("rb") as file:
                self.assertEqual(korvandel.info(file), two)
        self.assertEqual(korvandel.info(bare),
                         korvandel.StreamInfo(len(bare), len(data), False, 0, [], len(bare)))
        mixed = korvandel.info(bare + checked)
        self.assertEqual((mixed.decoded_size, mixed.checked, mixed.frames, mixed.checked_offset),
                         (2 * len(data), False, 1, len(bare)))
        self.assertEqual(korvandel.decompress(bare + checked, threads=2), data + data)

    def test_damaged_streams_raise_with_what_and_where(self):
        data = noise_between_words(self.BLOCK)
        stream = korvandel.compress(data, checked=True, block_size=self.BLOCK)
        second = korvandel.info(stream).blocks[1]
        literal = bytearray(stream)
        literal[second.stream_offset + 3] ^= 0x01
        index_damaged = bytearray(stream)
        index_damaged[-150] ^= 0x04
        cases = [
            ("a literal of block 2", bytes(literal), "check failed", "block check mismatch", 2),
            ("a cut inside block 2", stream[:second.stream_offset + 100], "incomplete stream",
             "missing end", 2),
            ("a cut between blocks", stream[:second.stream_offset], "incomplete stream",
             "missing end", None),
            ("the index", bytes(index_damaged), "check failed", None, None),
        ]
        for name, damaged, status, fault, block in cases:
            for way in ("decompress", "Decompressor", "open"):
                with self.subTest(damage=name, way=way):
                    with self.assertRaises(korvandel.KorvandelError) as caught:
                        decode(way, damaged, threads=2)
                    self.assertEqual(caught.exception.status, status)
                    self.assertIsNotNone(caught.exception.fault)
                    self.assertIsNotNone(caught.exception.offset)
                    if fault is not None:
                        self.assertEqual(caught.exception.fault, fault)
                    if block is not None:
                        self.assertEqual(caught.exception.block, block)
                        self.assertIn("in block %d" % block, str(caught.exception))
        # Without checks the damaged literal goes through, as the tool takes it.
        wrong = korvandel.decompress(bytes(literal), verify=False)
        self.assertEqual(len(wrong), len(data))
        self.assertNotEqual(wrong, data)

    def test_corpus(self):
        for data in each_corpus_file(self):
            stream = korvandel.compress(data, checked=True, block_size=1 << 20, threads=0)
            self.assertEqual(korvandel.info(stream).decoded_size, len(data))
            self.assertEqual(korvandel.decompress(stream, threads=0), data)


@unittest.skipUnless(KORV and os.path.exists(KORV), "korv not built (KORVANDEL_KORV unset)")
class KorvFilesTest(unittest.TestCase):
    """The module reads the files korv writes, and korv the module's, through
    every way of each."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def inputs(self):
        yield "words", words(150000, 17)
        yield "noise", random.Random(18).randbytes(40000)
        yield "empty", b""
        for name, data in named_corpus_files(self, largest=800000):
            if name in ("alice29.txt", "kennedy.xls", "fireworks.jpeg"):
                yield name, data

    def test_korvs_files_read_every_way(self):
        for name, data in self.inputs():
            source = self.dir / "input"
            source.write_bytes(data)
            for flags in ([], ["--no-check"], ["-1"], ["--block-size=64K"]):
                with self.subTest(input=name, flags=flags):
                    subprocess.run([KORV, "-q", "-f", "-k"] + flags + [str(source)], check=True)
                    written = self.dir / "input.Korvandel"
                    stream = written.read_bytes()
                    for way in ("decompress", "Decompressor", "open"):
                        self.assertEqual(decode(way, stream, threads=2), data, way)
                    if not flags:
                        # korv's default file is the module's checked writing
                        # at korv's level.
                        self.assertEqual(stream, korvandel.compress(
                            data, checked=True, level=korvandel.DEFAULT_LEVEL))

    def test_the_modules_files_read_by_korv_and_the_tool(self):
        for name, data in self.inputs():
            made = {"compress": korvandel.compress(data),
                    "compress checked": korvandel.compress(data, checked=True, block_size=65536),
                    "level 1": korvandel.compress(data, level=1, checked=True)}
            with korvandel.Compressor(block_size=50000) as compressor:
                made["Compressor"] = b"".join(
                    compressor.compress(data[at:at + 7777], korvandel.Compressor.FLUSH_BLOCK)
                    for at in range(0, len(data), 7777)) + compressor.flush()
            written = io.BytesIO()
            with korvandel.open(written, "wb", block_size=100000) as f:
                f.write(data)
            made["open"] = written.getvalue()
            for way, stream in made.items():
                with self.subTest(input=name, way=way):
                    path = self.dir / "made.Korvandel"
                    path.write_bytes(stream)
                    subprocess.run([KORV, "-t", "-q", str(path)], check=True)
                    run = subprocess.run([KORV, "-d", "-c", str(path)], check=True,
                                         capture_output=True)
                    self.assertEqual(run.stdout, data)
                    if TOOL and os.path.exists(TOOL) and data:
                        out = self.dir / "made"
                        if out.exists():
                            out.unlink()
                        subprocess.run([TOOL, str(path)], check=True, capture_output=True,
                                       cwd=self.dir)
                        self.assertEqual(out.read_bytes(), data)


class ThreadTest(unittest.TestCase):
    def test_calls_run_without_the_interpreter_lock(self):
        # While a long compression runs in a thread, this thread keeps
        # running Python: it could not if the call held the lock.
        data = words(12 << 20, 19)
        span = {}

        def work():
            span["start"] = time.perf_counter()
            span["stream"] = korvandel.compress(data)
            span["end"] = time.perf_counter()

        worker = threading.Thread(target=work)
        stamps = []
        worker.start()
        while worker.is_alive():
            stamps.append(time.perf_counter())
            time.sleep(0.001)
        worker.join()
        middle = [t for t in stamps if span["start"] < t < span["end"]]
        self.assertGreater(span["end"] - span["start"], 0.05, "the call was too short to tell")
        self.assertGreater(len(middle), 5, "no Python ran while the library compressed")
        self.assertEqual(korvandel.decompress(span["stream"]), data)

    def test_threads_compress_and_decompress_at_once(self):
        inputs = [words(2 << 20, 20 + n) for n in range(4)]
        expected = [korvandel.compress(data, checked=True) for data in inputs]
        results = [None] * len(inputs)

        def work(n):
            stream = korvandel.compress(inputs[n], checked=True)
            with korvandel.Compressor() as compressor:
                streamed = compressor.compress(inputs[n]) + compressor.flush()
            results[n] = (stream, streamed, korvandel.decompress(stream),
                          decode("Decompressor", stream, piece=100000))

        threads = [threading.Thread(target=work, args=(n,)) for n in range(len(inputs))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for n, data in enumerate(inputs):
            self.assertEqual(results[n], (expected[n], expected[n], data, data))


if __name__ == "__main__":
    unittest.main()
