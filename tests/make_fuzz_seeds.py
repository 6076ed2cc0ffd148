#!/usr/bin/env python3
"""Writes the seed inputs of the frame, reader, firmware-reply and bootloader
matcher fuzz targets
into the <target>_seeds folders beside their sources (committed; run again
when a target's input layout changes). The frames are the received frames of
tests/link/frames/vectors/xbee-api-vectors.json, in both API modes; each
seed starts with the target's mode byte(s), as its source describes."""

import json
import os
import shutil

TESTS = os.path.dirname(os.path.abspath(__file__))
VECTORS = os.path.join(TESTS, "link", "frames", "vectors", "xbee-api-vectors.json")

# The nodes the firmware-reply target lists (its `listed` table).
LOCAL = bytes.fromhex("0013a20040a1b2c3")
ROUTER1 = bytes.fromhex("0013a20040b00001")
ROUTER2 = bytes.fromhex("0013a20040b00002")
LOOPBACK_PREFIX = b"Remote FW Update Test Message-"


def wire_frames():
    """(escaped, frame type, wire bytes) of every received frame of the vectors."""
    with open(VECTORS) as f:
        vectors = json.load(f)
    for v in vectors["parse"]:
        if not v["errors"]:
            yield v["mode"] == 2, v["fields"]["type"], bytes.fromhex(v["wire"])


def frame(data):
    """Unescaped wire bytes of a frame from its frame data (type byte first)."""
    checksum = 0xFF - (sum(data) & 0xFF)
    return b"\x7e" + len(data).to_bytes(2, "big") + data + bytes([checksum])


def write(folder, seeds):
    path = os.path.join(TESTS, folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def frames_seeds():
    # Mode byte: bit 0 escaped; the rest is the frame after its start delimiter.
    seeds = {}
    for escaped, type_, wire in wire_frames():
        if escaped and type_ not in (0x88, 0x91, 0xA1):
            continue
        name = "%s-%02x" % ("escaped" if escaped else "api", type_)
        if name not in seeds:
            seeds[name] = bytes([1 if escaped else 0]) + wire[1:]
    # Bit 1: the command-mode reply of "NI" instead of "SH".
    seeds["command-mode-ni"] = b"\x02NODE1\r"
    return seeds


def reader_seeds():
    # Mode byte: bit 0 escaped, bit 1 AT command mode, bit 2 a command-mode
    # discovery; bits 4-5 the awaited answer (1 any, 2 OK or ERROR, 3 a value).
    plain = b"".join(w for e, _, w in wire_frames() if not e)
    escaped = b"".join(w for e, _, w in wire_frames() if e)
    node = b"7D84\r0013A200\r40A1B2C3\rNODE1\rFFFE\r01\r00\rC105\r101E\r\r"
    return {
        "api-frames": b"\x00" + plain,
        "escaped-frames": b"\x01" + escaped,
        # A frame cut by a read time-out (0xFF 0x00), then a whole one.
        "api-timeout": b"\x00" + plain[:7] + b"\xff\x00" + plain,
        "command-mode-ok": b"\x22OK\r",
        "command-mode-value": b"\x3213A200\r",
        "command-mode-discovery": b"\x06" + node + b"\r",
    }


def bootloader_matcher_seeds():
    # Three bytes: the update flag (bit 0 of the first), where the upload's
    # mark is taken (the second, in 256ths of the rest), where the flag flips
    # (bit 1, at the third's place) and a line near the cap first (bit 2).
    # The rest is what the bootloader says, byte by byte.
    prompt = b"BL > \x00"
    start = b"C\x15"
    done = b"Serial upload complete\r"
    restarted = b"2\x00"
    return {
        "upload": b"\x01\x00\x00" + prompt + start + start + b"\x06" * 3 + b"C\x06"
        + b"\x06" + done + prompt + restarted,
        "refused-block": b"\x01\x00\x00" + prompt + start + b"\x06\x15\x06" + done,
        "prompt-after-ack": b"\x01\x00\x00" + start + b"\x06" + start + b"\x06" + done,
        "eof-answered-nak": b"\x01\x00\x00" + start + b"\x06\x06\x15" + done,
        "command-mode-lines": b"\x00\x00\x00OK\r0013A200\r",
        "near-the-cap": b"\x05\x00\x01" + b"\x15\x06",
        "flag-flips": b"\x03\x80\x05" + prompt + start + b"\x06OK\r",
    }


def firmware_replies_seeds():
    # Structured modes: frame type by bits 0-1 (0x90, 0x91, 0xA0, 0xA1), a
    # listed sender (bit 2), the bootloader's cluster (bit 3), a listed target
    # or first hop (bit 4), the loop-back prefix (bit 5), the local module as
    # updater (bit 6). The picks byte: sender index (low four bits), target
    # index (high four bits). The rest follows the sender's address.
    router1_router2 = 0x21
    router2_router2 = 0x22
    explicit_head = bytes.fromhex("fffee8e8") + bytes.fromhex("71fe0000") + b"\x01"
    seeds = {
        "ack-from-updater": bytes([0x1D, router1_router2])
        + explicit_head
        + b"\x06\x01"
        + ROUTER2,
        "query-reply-from-updater": bytes([0x1D, router1_router2])
        + explicit_head
        + b"R\x00"
        + ROUTER2,
        "ack-from-target-itself": bytes([0x1D, router2_router2])
        + explicit_head
        + b"\x06\x01"
        + ROUTER2,
        "status-ack": bytes([0x16, router1_router2])
        + bytes.fromhex("567801")
        + b"\x06\x01"
        + ROUTER2,
        "route-record": bytes([0x17, 0x12]) + bytes.fromhex("567801") + b"\x01\x12\x34",
        "loopback-0x90": bytes([0x24, router2_router2]) + bytes.fromhex("567801") + b"\x05",
        "loopback-0x91": bytes([0x25, router2_router2])
        + bytes.fromhex("5678e8e80012c10501")
        + b"\x05",
    }
    # Raw port input (bit 7): several frames in a row, one of them from a
    # sender no node has.
    raw = (
        frame(b"\x91" + ROUTER1 + explicit_head + b"R\x00" + ROUTER2)
        + frame(b"\x91" + ROUTER1 + explicit_head + b"\x06\x01" + ROUTER2)
        + frame(b"\xa0" + LOCAL + bytes.fromhex("000001") + b"\x06\x02" + ROUTER2)
        + frame(b"\x90" + ROUTER2 + bytes.fromhex("567801") + LOOPBACK_PREFIX + b"\x01")
        + frame(b"\x91" + bytes.fromhex("0013a20040ffffff") + explicit_head + b"\x06\x01" + ROUTER2)
    )
    seeds["raw-frames"] = bytes([0x80, 0]) + raw
    return seeds


if __name__ == "__main__":
    write(os.path.join("link", "frames", "fuzz_frames_seeds"), frames_seeds())
    write(os.path.join("link", "frames", "fuzz_reader_seeds"), reader_seeds())
    write(os.path.join("app", "appmanager", "fuzz_firmware_replies_seeds"), firmware_replies_seeds())
    write(os.path.join("link", "probe", "fuzz_bootloader_matcher_seeds"), bootloader_matcher_seeds())
