"""Tiny images made with the standard library: baseline JPEG (one grey 8x8 block) and PNG."""

import base64
import functools
import struct
import zlib


def _bits_for(value):
    """JPEG magnitude category and the value's bits (ones' complement for negatives)."""
    if value == 0:
        return 0, 0
    cat = abs(value).bit_length()
    bits = value if value > 0 else value + (1 << cat) - 1
    return cat, bits


@functools.lru_cache(maxsize=512)
def tiny_jpeg(grey=128, size=8):
    """A valid baseline JPEG of a flat grey square (size a multiple of 8, at most 64)."""
    grey = max(0, min(255, int(grey)))
    size = max(8, min(64, (int(size) // 8) * 8))
    blocks = (size // 8) ** 2
    dc = 8 * (grey - 128)  # DC coefficient of a flat block with quantiser 1
    cat, bits = _bits_for(dc)

    out = bytearray(b"\xff\xd8")
    out += b"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    out += b"\xff\xdb\x00\x43\x00" + bytes([1] * 64)
    out += b"\xff\xc0\x00\x0b\x08" + struct.pack(">HH", size, size) + b"\x01\x01\x11\x00"
    # Minimal Huffman tables. DC: category `cat` is code 00 and the zero difference of the
    # later blocks is 01 (a code may not be all ones); AC: end-of-block is the 1-bit code 0.
    dc_counts = [0, 2] + [0] * 14 if cat != 0 else [1] + [0] * 15
    dc_symbols = [cat, 0] if cat != 0 else [0]
    out += b"\xff\xc4" + struct.pack(">H", 3 + 16 + len(dc_symbols)) + b"\x00"
    out += bytes(dc_counts) + bytes(dc_symbols)
    out += b"\xff\xc4" + struct.pack(">H", 3 + 16 + 1) + b"\x10" + bytes([1] + [0] * 15) + b"\x00"
    out += b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"

    # Bit stream: first block codes the DC difference, the others a zero difference.
    acc, nbits = 0, 0
    def put(value, width):
        nonlocal acc, nbits
        acc = (acc << width) | value
        nbits += width
    for index in range(blocks):
        if index == 0 and cat != 0:
            put(0b00, 2)   # code of symbol `cat`
            put(bits, cat)
        elif cat != 0:
            put(0b01, 2)   # code of the zero difference
        else:
            put(0, 1)
        put(0, 1)          # end of block
    pad = (-nbits) % 8
    put((1 << pad) - 1, pad)
    data = acc.to_bytes(nbits // 8, "big") if nbits else b""
    for byte in data:
        out.append(byte)
        if byte == 0xFF:
            out.append(0x00)
    out += b"\xff\xd9"
    return bytes(out)


@functools.lru_cache(maxsize=512)
def tiny_jpeg_b64(grey=128):
    return base64.b64encode(tiny_jpeg(grey)).decode("ascii")


def _png_chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def tiny_png(rgb=(40, 120, 200), size=16):
    """A valid RGB PNG of one flat colour."""
    size = max(1, min(256, int(size)))
    row = b"\x00" + bytes(rgb) * size
    raw = row * size
    return (b"\x89PNG\r\n\x1a\n"
            + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + _png_chunk(b"IDAT", zlib.compress(raw))
            + _png_chunk(b"IEND", b""))


def png_data_url(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")
