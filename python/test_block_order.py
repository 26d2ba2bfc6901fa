"""Checked streams whose blocks are out of their places: python3 -m unittest,
in this folder, as test_korvandel.py (the library from KORVANDEL_LIBRARY).

Each block's check binds it to its place in its stream, so that a block
swapped, repeated, dropped, moved or added is refused by every way the
module reads a checked stream. The blocks are found as the bare streams of
their bytes, whatever the framing around them.
"""

import io
import random
import unittest

import korvandel

BLOCK = 30000


def same_size_blocks():
    """Four blocks of BLOCK bytes whose streams are of one size: the same
    text, its letters' case changed in the others."""
    vocabulary = [b"stream ", b"token ", b"window ", b"match ", b"literal ", b"the ", b"of ",
                  b"\n", b"Korvandel ", b"decoder "]
    text = b"".join(random.Random(11).choices(vocabulary, k=BLOCK // 4 + 1))[:BLOCK]
    blocks = [text, text.upper(), text.translate(bytes.maketrans(b"aeiou", b"AEIOU")),
              text.translate(bytes.maketrans(b"st", b"ST"))]
    streams = [korvandel.compress(b) for b in blocks]
    assert len({len(s) for s in streams}) == 1
    return blocks, streams


class BlockOrderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.blocks, streams = same_size_blocks()
        cls.data = b"".join(cls.blocks)
        cls.stream = korvandel.compress(cls.data, checked=True, block_size=BLOCK)
        # Where each block's tokens begin: its bare stream, found in order.
        cls.starts = []
        cls.block_stream_size = len(streams[0])
        at = 0
        for s in streams:
            at = cls.stream.index(s, at)
            cls.starts.append(at)
            at += len(s)

    def units(self):
        """The first three blocks, each from its first token to the next
        block's: its tokens and its trailer."""
        return [self.stream[self.starts[i]:self.starts[i + 1]] for i in range(3)]

    def rebuilt(self, order):
        """The stream with its first three blocks in `order` (from 0)."""
        units = self.units()
        return (self.stream[:self.starts[0]] + b"".join(units[i] for i in order) +
                self.stream[self.starts[3]:])

    def readers(self, stream):
        """What each way of reading makes of `stream`: its bytes, or the
        KorvandelError it raises."""
        def read(how):
            try:
                return how()
            except korvandel.KorvandelError as error:
                return error
        return {
            "decompress": read(lambda: korvandel.decompress(stream)),
            "decompress on threads": read(lambda: korvandel.decompress(stream, threads=4)),
            "open": read(lambda: korvandel.open(io.BytesIO(stream)).read()),
        }

    def test_the_stream_as_written_reads_back(self):
        for how, result in self.readers(self.stream).items():
            with self.subTest(reader=how):
                self.assertEqual(result, self.data)

    def test_blocks_out_of_their_places_are_refused(self):
        cases = {
            "blocks 1 and 2 swapped": (1, 0, 2),
            "block 1 in the place of block 2": (0, 0, 2),
            "block 1 moved after block 3": (1, 2, 0),
            "block 2 dropped": (0, 2),
            "block 2 twice": (0, 1, 1, 2),
        }
        for name, order in cases.items():
            stream = self.rebuilt(order)
            for how, result in self.readers(stream).items():
                with self.subTest(case=name, reader=how):
                    self.assertIsInstance(result, korvandel.KorvandelError)
                    self.assertEqual(result.status, "check failed")

    def test_the_last_block_dropped_is_refused(self):
        # The stream ends with block 3's trailer and the end: block 4 and its
        # trailer taken out.
        trailer = self.starts[3] + self.block_stream_size
        stream = self.stream[:self.starts[3]] + self.stream[trailer + 32:]
        for how, result in self.readers(stream).items():
            with self.subTest(reader=how):
                self.assertIsInstance(result, korvandel.KorvandelError)

    def test_the_format_plain_reader_decodes_every_order(self):
        # Unverified, a reordered stream decodes to the reordered bytes: the
        # framing is no-op tokens to any reader of the format.
        stream = self.rebuilt((1, 0, 2))
        self.assertEqual(korvandel.decompress(stream, verify=False),
                         self.blocks[1] + self.blocks[0] + self.blocks[2] + self.blocks[3])


if __name__ == "__main__":
    unittest.main()
