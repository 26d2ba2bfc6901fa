"""Tests of the korvandel module: python3 -m unittest, in this folder.

The library comes from KORVANDEL_LIBRARY (CTest gives the build's), the
corpus from KORVANDEL_CORPUS_DIR (by default ../../shared/corpus beside the
repository; empty: none); corpus tests skip when it is absent.
"""

import io
import os
import pathlib
import random
import tempfile
import unittest

import korvandel

_CORPUS_SETTING = os.environ.get(
    "KORVANDEL_CORPUS_DIR",
    str(pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "corpus"))
# An empty setting names no corpus, not the current folder.
CORPUS = pathlib.Path(_CORPUS_SETTING) if _CORPUS_SETTING else None


def each_corpus_file(test):
    """The name and bytes of every corpus file, each in a subtest of `test`,
    which is skipped when there is no corpus."""
    if CORPUS is None:
        test.skipTest("no corpus given (KORVANDEL_CORPUS_DIR is empty)")
    files = sorted(p for p in CORPUS.rglob("*") if p.is_file()) if CORPUS.is_dir() else []
    if not files:
        test.skipTest("no corpus in %s" % CORPUS)
    for path in files:
        with test.subTest(file=path.name):
            yield path.read_bytes()


def words(size, seed):
    """Text-like bytes: words of a small vocabulary, repeats near and far."""
    vocabulary = [b"stream ", b"token ", b"window ", b"match ", b"literal ", b"the ", b"of ",
                  b"\n", b"Korvandel ", b"decoder "]
    generator = random.Random(seed)
    out = b"".join(generator.choices(vocabulary, k=size // 4 + 1))
    return out[:size]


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
                # Threads never change the stream, and the exact level is
                # the tool's.
                self.assertEqual(korvandel.compress(data, threads=0), stream)
                self.assertEqual(korvandel.compress(data, level=korvandel.EXACT_LEVEL), stream)
                at_default = korvandel.compress(data, level=korvandel.DEFAULT_LEVEL)
                self.assertEqual(korvandel.decompress(at_default), data)

    def test_any_bytes_like_input(self):
        data = words(10000, 4)
        stream = korvandel.compress(data)
        for given in (bytearray(data), memoryview(data), memoryview(bytearray(data))):
            with self.subTest(kind=type(given).__name__):
                self.assertEqual(korvandel.compress(given), stream)
                self.assertEqual(korvandel.decompress(bytearray(stream)), data)

    def test_invalid_streams_raise(self):
        for stream in (b"\x05\x00", b"\x08", b"\x10abc"):
            with self.subTest(stream=stream):
                with self.assertRaises(korvandel.KorvandelError) as raised:
                    korvandel.decompress(stream)
                self.assertEqual(raised.exception.status, "invalid stream")

    def test_version(self):
        self.assertRegex(korvandel.library_version(), r"^\d+\.\d+\.\d+$")

    def test_corpus(self):
        for data in each_corpus_file(self):
            stream = korvandel.compress(data, threads=0)
            self.assertEqual(korvandel.decompress(stream), data)


class CompressorTest(unittest.TestCase):
    def test_many_messages_give_the_streams_of_compress(self):
        generator = random.Random(5)
        with korvandel.Compressor() as compressor:
            for number in range(200):
                message = words(generator.choice([0, 1, 100, 1024, 4096, 9000, 70000]), number)
                self.assertEqual(compressor.compress(message), korvandel.compress(message))
        with self.assertRaises(ValueError):
            compressor.compress(b"closed")

    def test_threads(self):
        data = words(600000, 6)
        with korvandel.Compressor(threads=4) as compressor:
            self.assertEqual(compressor.compress(data), korvandel.compress(data))


class StreamingTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.path = pathlib.Path(self.folder.name) / "data.Korvandel"

    def tearDown(self):
        self.folder.cleanup()

    def test_written_in_pieces_is_the_stream_of_compress(self):
        data = words(200000, 8)
        with korvandel.open(self.path, "wb") as f:
            for at in range(0, len(data), 777):
                self.assertEqual(f.write(data[at:at + 777]), len(data[at:at + 777]))
        self.assertEqual(self.path.read_bytes(), korvandel.compress(data))
        for piece in (1, 1000, 1 << 20, -1):
            with self.subTest(piece=piece), korvandel.open(self.path, "rb") as f:
                got = bytearray()
                while True:
                    chunk = f.read(piece)
                    if not chunk:
                        break
                    got += chunk
                self.assertEqual(bytes(got), data)

    def test_flush_makes_what_was_written_decodable(self):
        first, second = words(50000, 9), words(30000, 10)
        with open(self.path, "wb") as raw:
            with korvandel.open(raw, "wb", block_size=16384) as f:
                f.write(first)
                f.flush()
                self.assertEqual(korvandel.decompress(self.path.read_bytes()), first)
                f.write(second)
        self.assertEqual(korvandel.decompress(self.path.read_bytes()), first + second)

    def test_text_append_and_file_objects(self):
        with korvandel.open(self.path, "wt", encoding="utf-8") as f:
            f.write("first line, æøå\n")
        with korvandel.open(self.path, "at", encoding="utf-8") as f:
            f.write("second line\n")
        with korvandel.open(self.path, "rt", encoding="utf-8") as f:
            self.assertEqual(f.readlines(), ["first line, æøå\n", "second line\n"])
        memory = io.BytesIO()
        with korvandel.KorvandelFile(memory, "wb") as f:
            f.write(b"in memory")
            self.assertFalse(memory.closed)
        self.assertEqual(korvandel.decompress(memory.getvalue()), b"in memory")
        with self.assertRaises(FileExistsError):
            korvandel.open(self.path, "xb")

    def test_damaged_files_raise(self):
        stream = korvandel.compress(words(20000, 11))
        # Ending inside a token (a literal header with its bytes missing), and
        # beginning with a match before any output.
        for damaged in (stream + b"\x10", b"\x05\x00" + stream):
            with self.subTest(size=len(damaged)):
                self.path.write_bytes(damaged)
                with korvandel.open(self.path, "rb") as f:
                    with self.assertRaises(korvandel.KorvandelError):
                        f.read()

    def test_wrong_modes(self):
        with self.assertRaises(ValueError):
            korvandel.open(self.path, "rw")
        with korvandel.open(self.path, "wb") as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.read()
        with korvandel.open(self.path, "rb") as f:
            with self.assertRaises(io.UnsupportedOperation):
                f.write(b"x")

    def test_corpus_through_the_writer_and_reader(self):
        for data in each_corpus_file(self):
            with korvandel.open(self.path, "wb", threads=0) as f:
                for at in range(0, len(data), 1 << 16):
                    f.write(data[at:at + (1 << 16)])
            self.assertEqual(self.path.read_bytes(), korvandel.compress(data))
            with korvandel.open(self.path, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_100_MB_through_the_writer_and_reader(self):
        with korvandel.open(self.path, "wb", threads=0, block_size=8 << 20) as f:
            for index in range(BIG_CHUNKS):
                f.write(big_chunk(index))
        self.assertLess(self.path.stat().st_size, BIG_CHUNKS * BIG_CHUNK // 2)
        with korvandel.open(self.path, "rb") as f:
            for index in range(BIG_CHUNKS):
                self.assertEqual(f.read(BIG_CHUNK), big_chunk(index), "chunk %d" % index)
            self.assertEqual(f.read(), b"")


if __name__ == "__main__":
    unittest.main()


def noise_between_words(block_size):
    """A block of words, a block of bytes that do not repeat (a literal
    changed there keeps every token valid) and some words again."""
    return (words(block_size, 11) + random.Random(12).randbytes(block_size) +
            words(block_size // 3, 13))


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
                # Every reader decodes it: the tool's way, without checks.
                self.assertEqual(korvandel.decompress(stream, verify=False), data)
                self.assertEqual(korvandel.decompressed_size(stream), len(data))
                # The compressor object and the streaming writer write the
                # same bytes.
                with korvandel.Compressor(checked=True, block_size=self.BLOCK) as compressor:
                    self.assertEqual(compressor.compress(data), stream)
                written = io.BytesIO()
                with korvandel.open(written, "wb", checked=True, block_size=self.BLOCK) as f:
                    for start in range(0, len(data), 10000):
                        f.write(data[start:start + 10000])
                self.assertEqual(written.getvalue(), stream)
                with korvandel.open(io.BytesIO(stream), "rb") as f:
                    self.assertEqual(f.read(), data)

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
            path = pathlib.Path(folder) / "words.Korvandel"
            path.write_bytes(checked + checked)
            two = korvandel.info(path)
            self.assertEqual((two.decoded_size, two.frames, len(two.blocks), two.checked),
                             (2 * len(data), 2, 6, True))
            self.assertEqual([b.decoded_offset for b in two.blocks],
                             [i * self.BLOCK for i in range(6)])
            self.assertEqual(two.blocks[3].stream_offset,
                             len(checked) + two.blocks[0].stream_offset)
            with path.open("rb") as file:
                self.assertEqual(korvandel.info(file), two)
        self.assertEqual(korvandel.info(bare),
                         korvandel.StreamInfo(len(bare), len(data), False, 0, [], len(bare)))
        # A bare stream before a checked one: the checked frame is listed,
        # but checks do not cover every byte.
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
            for threads in (1, 2):
                with self.subTest(damage=name, threads=threads):
                    with self.assertRaises(korvandel.KorvandelError) as caught:
                        korvandel.decompress(damaged, threads=threads)
                    self.assertEqual(caught.exception.status, status)
                    self.assertIsNotNone(caught.exception.fault)
                    if fault is not None:
                        self.assertEqual(caught.exception.fault, fault)
                    if block is not None:
                        self.assertEqual(caught.exception.block, block)
                        self.assertIn("in block %d" % block, str(caught.exception))
            with self.subTest(damage=name, reader="open"):
                # The reader hands out no byte of a block before its check
                # has passed: what it gave is the input's first block.
                got = bytearray()
                with self.assertRaises(korvandel.KorvandelError) as caught:
                    with korvandel.open(io.BytesIO(damaged), "rb") as f:
                        while True:
                            piece = f.read1(4096)
                            if not piece:
                                break
                            got += piece
                self.assertEqual(caught.exception.status, status)
                self.assertLessEqual(len(got), self.BLOCK if name != "the index" else len(data))
                self.assertEqual(bytes(got), data[:len(got)])
        # Without checks the damaged literal goes through, as the tool takes it.
        wrong = korvandel.decompress(bytes(literal), verify=False)
        self.assertEqual(len(wrong), len(data))
        self.assertNotEqual(wrong, data)

    def test_corpus(self):
        for data in each_corpus_file(self):
            stream = korvandel.compress(data, checked=True, block_size=1 << 20, threads=0)
            self.assertEqual(korvandel.info(stream).decoded_size, len(data))
            self.assertEqual(korvandel.decompress(stream, threads=0), data)
