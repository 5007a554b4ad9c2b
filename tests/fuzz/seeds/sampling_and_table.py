#!/usr/bin/python3
# Writes the binary seeds of the mpl, multiwell and instrument_table targets from the struct
# fixtures of those readers' tests (the same byte layouts): seeds/sampling_and_table.py <corpus>.
import os
import struct
import sys

root = sys.argv[1]


def put(reader, name, data):
    os.makedirs(os.path.join(root, reader), exist_ok=True)
    with open(os.path.join(root, reader, name), 'wb') as f:
        f.write(data)


def s(t):
    b = t.encode('latin-1')
    if len(b) < 255:
        return struct.pack('<B', len(b)) + b
    if len(b) < 0xFFFE:
        return struct.pack('<BH', 255, len(b)) + b
    return struct.pack('<BHI', 255, 0xFFFF, len(b)) + b


def n(c):
    return struct.pack('<H', c) if c < 0xFFFF else struct.pack('<HI', 0xFFFF, c)


def rec(x, y, z, f, c):
    b = c.encode('latin-1')[:99]
    return struct.pack('<dddI', x, y, z, f) + b + bytes(100 - len(b))


# multi-point lists (mpl_test.cpp)
put('mpl', 'two_points.mpl',
    b'MPL1' + struct.pack('<B', 6) + b'Wafer7' + struct.pack('<IH', 0x00070401, 2) +
    rec(1.5, -2.25, 3, 0, 'first') + rec(10, 20, 30, 0x8000, '') +
    struct.pack('<Hdd', 2, 7.5, -8.5) + struct.pack('<Hdd', 2, 100, 200))
put('mpl', 'no_points.mpl',
    b'MPL1' + struct.pack('<B', 6) + b'Wafer7' + struct.pack('<IH', 0x00070401, 0) +
    struct.pack('<Hdd', 2, 7.5, -8.5) + struct.pack('<Hdd', 2, 100, 200))

# the plate and the map list (archives_test.cpp); byte 0 picks the multiwell reader
plate = struct.pack('<7I', 0x60301, 3, 2, 2, 0, 0, 0) + struct.pack('<2d', 4500, 9000)
plate += struct.pack('<9d', 100, 0, 0, 9000, 0, 5, 0, 0, 0) + struct.pack('<3d', 0, -7, 0) + \
    struct.pack('<3d', 8000, 8000, 0)
plate += n(6) + struct.pack('<6I', 0, 0, 0, 0, 1, 0)
pos = [0.0] * 18
pos[6:9] = [1, 2, 3]
plate += n(18) + struct.pack('<18d', *pos)
names = [''] * 12
names[5] = 'q' * 300
plate += n(12) + b''.join(s(x) for x in names)
maps = struct.pack('<I', 0x60310) + n(2)
maps += struct.pack('<3dIhh', 1.5, -2, 3, (3 << 16) | 2, 0, 0)
maps += struct.pack('<3dIhh', 4, 5, 6, (4 << 16) | 0xFFFF, -1, -1)
maps += struct.pack('<i', 1) + struct.pack('<i', 1) + struct.pack('<i', 6) + bytes([77, 87, 0, 9, 8, 7])
maps += struct.pack('<i', 1) + n(3) + b'ini'
put('multiwell', 'plate.bin', b'\x01' + plate)
# a parameter file: directory of two blocks (the plate, the map list), then the blocks
head = 4 + 4 + 2 * 8
put('multiwell', 'parameters.mwp',
    b'\x00' + b'MWP1' + struct.pack('<5i', 2, 1, head, 16, head + len(plate)) + plate + maps)
put('multiwell', 'points.txt', b'\x021.5, -2, 3\r\n4,5,6\n7 8\r9')
put('multiwell', 'names.csv', b'\x03A1,A2;A3\tA4\r\nB1,,B3\rC1')


# the instrument table (instrument_table_test.cpp), plain and as SZDD
def string(t):
    return struct.pack('<B', len(t)) + t


files = [bytes((i * 7 + 1) % 251 for i in range(40)), b'', b'x', b'yz']
table = struct.pack('<I', 4) + n(2)
for serial in (b'SZ-1', b'SZ-2'):
    table += string(serial) + b''.join(n(len(f)) + f for f in files)
put('instrument_table', 'qorinstr.bin', table)
szdd = b'SZDD\x88\xf0\x27\x33An' + struct.pack('<I', len(table))
for at in range(0, len(table), 8):
    szdd += b'\xff' + table[at:at + 8]
put('instrument_table', 'qorinstr.bi_', szdd)
# "abc" and a match of six bytes back at the window's start: "abcabcabc"
put('instrument_table', 'repeat.bi_', b'SZDD\x88\xf0\x27\x33An' + struct.pack('<I', 9) + b'\x07abc\xf0\xf3')
