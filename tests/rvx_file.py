"""The .rvx format as docs/rvx-format.md describes it, written apart from
the library, for the shell suites: the checksum, and a command line

    rvx_file.py cells FILE              the cells of every band, band by band (8-bit cells)
    rvx_file.py table FILE INDEX...     R,G,B of those colour-table entries
    rvx_file.py set-flag FILE K VALUE   the on/off flag of control point K (from 1),
                                        with the checksum made right again
"""
import struct
import sys

MAGIC = b'RVXF\r\n\x1a\n'
M = (1 << 64) - 1


def rotl(v, r):
    return ((v << r) | (v >> (64 - r))) & M


def fmix(v):
    v ^= v >> 33
    v = (v * 0xFF51AFD7ED558CCD) & M
    v ^= v >> 33
    v = (v * 0xC4CEB9FE1A85EC53) & M
    v ^= v >> 33
    return v


def checksum(b):
    """The 8-byte checksum of everything before it."""
    lanes = [0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89]
    padded = b + bytes(-len(b) % 32)
    for s in range(0, len(padded), 32):
        for i in range(4):
            word = struct.unpack_from('<Q', padded, s + 8 * i)[0]
            lanes[i] = rotl(((lanes[i] ^ word) * 0x9E3779B185EBCA87) & M, 31)
    h = (len(b) * 0xC2B2AE3D27D4EB4F) & M
    for lane in lanes:
        h = (rotl(h ^ fmix(lane), 27) * 0x165667B19E3779F9) & M
    return fmix(h)


def sealed(body):
    """The file of these bytes: the body and its checksum."""
    return body + struct.pack('<Q', checksum(body))


def main(what, path, *args):
    b = bytearray(open(path, 'rb').read())
    assert b[:8] == MAGIC and struct.unpack('<Q', b[-8:])[0] == checksum(bytes(b[:-8])), path
    cell_type, info, lines, cells, bands, entries, points = struct.unpack_from('<IIqqqII', b, 16)
    points_at = 64 + 3 * entries
    planes_at = points_at + 40 * points
    if what == 'cells':
        assert cell_type == 0, 'only 8-bit cells'
        n = lines * cells
        print(' | '.join(' '.join(str(v) for v in b[planes_at + k * n:planes_at + (k + 1) * n]) for k in range(bands)))
    elif what == 'table':
        print(' '.join('%d,%d,%d' % (b[64 + i], b[64 + entries + i], b[64 + 2 * entries + i]) for i in map(int, args)))
    elif what == 'set-flag':
        struct.pack_into('<i', b, points_at + 40 * (int(args[0]) - 1), int(args[1]))
        open(path, 'wb').write(sealed(bytes(b[:-8])))
    else:
        sys.exit('unknown request ' + what)


if __name__ == '__main__':
    main(*sys.argv[1:])
