#!/usr/bin/env python3
"""Mutated copies of the signature fixtures, each verified by APK Desk and by apksigner.

Usage: differential.py BUILD [COPIES-PER-APK]

Every copy is checked by `apkdesk-cli inspect --json` and by Debian's apksigner for SDK 21
and up (the fixtures' own minSdkVersion, given to both so that neither depends on reading a
mutated manifest). Prints the counts and lists every copy where the two disagree: APK Desk
verifying a copy apksigner refuses is a fault (exit status 1); APK Desk refusing one that
apksigner verifies is listed with APK Desk's reason.
"""
import io
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile

build = os.path.abspath(sys.argv[1])
per_apk = int(sys.argv[2]) if len(sys.argv) > 2 else 12
fixtures = os.path.join(build, "fixtures", "signatures")
cli = os.path.join(build, "bin", "apkdesk-cli")
resources = os.path.join(build, "resources")
BASES = ["v1-only.apk", "v2-only.apk", "v3-only.apk", "v1-v2.apk", "rsa2048-all.apk", "ec256-all.apk",
         "dsa2048-all.apk", "rotated.apk", "rotated-v2v3.apk", "verity.apk", "verity-rotated3.apk", "large-v1.apk"]


def eocd_of(data):
    return data.rfind(b"PK\x05\x06")


def directory(data):
    at = eocd_of(data)
    size, offset = struct.unpack_from("<II", data, at + 12)
    return offset, size


def records(data):
    """(offset of each directory record, its local header offset, its name)."""
    offset, size = directory(data)
    out, at = [], offset
    while at < offset + size and data[at:at + 4] == b"PK\x01\x02":
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        out.append((at, struct.unpack_from("<I", data, at + 42)[0], bytes(data[at + 46:at + 46 + n])))
        at += 46 + n + e + c
    return out


def signing_block(data):
    offset, _ = directory(data)
    if offset < 24 or data[offset - 16:offset] != b"APK Sig Block 42":
        return None
    size = struct.unpack_from("<Q", data, offset - 24)[0]
    start = offset - size - 8
    pairs, at = [], start + 8
    while at < offset - 24:
        length = struct.unpack_from("<Q", data, at)[0]
        pairs.append((struct.unpack_from("<I", data, at + 8)[0], bytes(data[at + 12:at + 8 + length])))
        at += 8 + length
    return start, pairs


def with_pairs(data, pairs):
    found = signing_block(data)
    offset, size = directory(data)
    start = found[0] if found else offset
    body = b"".join(struct.pack("<QI", len(v) + 4, i) + v for i, v in pairs)
    block = struct.pack("<Q", len(body) + 24) + body + struct.pack("<Q", len(body) + 24) + b"APK Sig Block 42"
    eocd = bytearray(data[eocd_of(data):])
    struct.pack_into("<I", eocd, 16, start + len(block))
    return bytearray(data[:start]) + block + data[offset:offset + size] + eocd


def flip_in(lo, hi):
    def change(data, rng):
        if hi(data) <= lo(data):
            return None
        data[rng.randrange(lo(data), hi(data))] ^= 1 << rng.randrange(8)
        return data
    return change


def first_header_end(data):
    return 30 + sum(struct.unpack_from("<HH", data, 26))


def mutations():
    """(name, change(data, rng) -> data or None)."""
    cd_start = lambda d: directory(d)[0]
    block_start = lambda d: signing_block(d)[0] if signing_block(d) else cd_start(d)
    yield "flip in a local header", flip_in(lambda d: 0, first_header_end)
    yield "flip in member data", flip_in(first_header_end, block_start)
    yield "flip in the signing block", flip_in(block_start, cd_start)
    yield "flip in the central directory", flip_in(cd_start, eocd_of)
    yield "flip in the end record", flip_in(eocd_of, lambda d: len(d))

    def lfh_name(data, rng):
        _, header, name = rng.choice(records(data))
        n = struct.unpack_from("<H", data, header + 26)[0]
        if n == 0:
            return None
        data[header + 30 + rng.randrange(n)] ^= 0x20
        return data
    yield "local header name differs", lfh_name

    def lfh_field(data, rng):
        _, header, _ = rng.choice(records(data))
        field = rng.choice([6, 8, 14, 18, 22])
        data[header + field] ^= 1 << rng.randrange(8)
        return data
    yield "local header field differs", lfh_field

    def duplicate_name(data, rng):
        recs = records(data)
        if len(recs) < 2:
            return None
        (a, _, name_a), (b, _, name_b) = rng.sample(recs, 2)
        if len(name_a) != len(name_b):
            return None
        data[b + 46:b + 46 + len(name_b)] = name_a
        return data
    yield "duplicate names in the directory", duplicate_name

    def truncate(data, rng):
        return data[:rng.randrange(len(data) // 2, len(data))]
    yield "truncated", truncate

    def strip(data, rng):
        found = signing_block(data)
        if not found or len(found[1]) < 1:
            return None
        victim = rng.choice(found[1])[0]
        return with_pairs(data, [(i, v) for i, v in found[1] if i != victim])
    yield "a signature block stripped", strip

    def add(data, rng):
        donor = bytearray(open(os.path.join(fixtures, rng.choice(["v3-only.apk", "v2-only.apk", "ec256-all.apk"])),
                               "rb").read())
        theirs = signing_block(donor)
        found = signing_block(data)
        if not theirs:
            return None
        ours = found[1] if found else []
        extra = [p for p in theirs[1] if p[0] not in {i for i, _ in ours}] or [rng.choice(theirs[1])]
        return with_pairs(data, ours + extra[:1])
    yield "a signature block added", add


def ours(path):
    r = subprocess.run([cli, "--resources", resources, "inspect", "--json", "--badging-tool", "native",
                        "--min-sdk", "21", path], capture_output=True, text=True)
    try:
        s = json.loads(r.stdout)["signature"]
        return s["verifies"], "; ".join(s["errors"])[:300]
    except (ValueError, KeyError):
        return False, (r.stderr.strip() or "no verdict")[:300]


def theirs(path):
    r = subprocess.run(["apksigner", "verify", "--min-sdk-version", "21", path], capture_output=True, text=True)
    return r.returncode == 0


def main():
    rng = random.Random(33)
    counts = {"both verify": 0, "both refuse": 0, "we verify, apksigner refuses": 0,
              "we refuse, apksigner verifies": 0}
    faults, stricter = [], []
    with tempfile.TemporaryDirectory() as tmp:
        n = 0
        for base in BASES:
            source = os.path.join(fixtures, base)
            if not os.path.exists(source):
                continue
            original = open(source, "rb").read()
            kinds = list(mutations())
            for i in range(per_apk):
                kind, change = kinds[i % len(kinds)]
                data = change(bytearray(original), rng)
                if data is None:
                    continue
                n += 1
                path = os.path.join(tmp, "%s-%d.apk" % (base[:-4], i))
                open(path, "wb").write(bytes(data))
                verifies, reason = ours(path)
                accepted = theirs(path)
                label = "%s (%s, copy %d)" % (base, kind, i)
                if verifies and accepted:
                    counts["both verify"] += 1
                elif not verifies and not accepted:
                    counts["both refuse"] += 1
                elif verifies:
                    counts["we verify, apksigner refuses"] += 1
                    faults.append(label)
                else:
                    counts["we refuse, apksigner verifies"] += 1
                    stricter.append(label + ": " + reason)
    print("%d mutated copies of %d fixtures" % (n, len(BASES)))
    for k, v in counts.items():
        print("  %s: %d" % (k, v))
    for f in faults:
        print("FAULT: APK Desk verifies, apksigner refuses: " + f)
    for s in stricter:
        print("stricter: " + s)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
