#!/usr/bin/env python3
# Rewrites the picture size that every sequence parameter set of a raw H.264
# (Annex B) stream declares, leaving the coded pictures as they are: a small
# clip that claims a huge picture. Usage: declare-size.py IN OUT WIDTH HEIGHT
# (multiples of 16). The stream must be Baseline (no frame cropping).
import sys


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def bit(self):
        b = (self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1
        self.pos += 1
        return b

    def read(self, n):
        v = 0
        for _ in range(n):
            v = (v << 1) | self.bit()
        return v

    def ue(self):
        zeros = 0
        while self.bit() == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.read(zeros)


class Writer:
    def __init__(self):
        self.bits = []

    def write(self, v, n):
        self.bits += [(v >> (n - 1 - k)) & 1 for k in range(n)]

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.write(0, n - 1)
        self.write(v, n)

    def tobytes(self):
        b = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(int(''.join(map(str, b[k:k + 8])), 2) for k in range(0, len(b), 8))


def unescape(nal):
    out, zeros = bytearray(), 0
    for b in nal:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


def rewrite_sps(nal, width, height):
    r = Bits(unescape(nal[1:]))
    w = Writer()
    profile = r.read(8)
    w.write(profile, 8)
    w.write(r.read(16), 16)  # constraint flags, level
    w.ue(r.ue())  # seq_parameter_set_id
    if profile != 66:
        sys.exit("declare-size.py: only Baseline streams are rewritten")
    w.ue(r.ue())  # log2_max_frame_num_minus4
    poc_type = r.ue()
    w.ue(poc_type)
    if poc_type == 0:
        w.ue(r.ue())
    elif poc_type == 1:
        sys.exit("declare-size.py: picture order type 1 is not rewritten")
    w.ue(r.ue())  # max_num_ref_frames
    w.write(r.bit(), 1)  # gaps_in_frame_num_value_allowed_flag
    r.ue()
    r.ue()
    w.ue(width // 16 - 1)
    w.ue(height // 16 - 1)
    frame_mbs_only = r.bit()
    w.write(frame_mbs_only, 1)
    if not frame_mbs_only:
        w.write(r.bit(), 1)
    w.write(r.bit(), 1)  # direct_8x8_inference_flag
    if r.bit():
        sys.exit("declare-size.py: a cropped stream is not rewritten")
    w.write(0, 1)
    # The rest (VUI and the stop bit) as it stands.
    total = len(r.data) * 8
    while r.pos < total:
        w.write(r.bit(), 1)
    body = w.tobytes().rstrip(b'\x00')
    return nal[:1] + escape(body)


def main():
    src, dst, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(src, 'rb').read()
    parts = data.split(b'\x00\x00\x01')
    out = [parts[0]]
    for nal in parts[1:]:
        if nal and nal[0] & 0x1F == 7:
            trailing = len(nal) - len(nal.rstrip(b'\x00'))
            nal = rewrite_sps(nal.rstrip(b'\x00'), width, height) + b'\x00' * trailing
        out.append(nal)
    open(dst, 'wb').write(b'\x00\x00\x01'.join(out))


main()
