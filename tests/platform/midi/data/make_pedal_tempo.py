#!/usr/bin/env python3
"""Writes pedal_tempo.mid, the reader and player tests' fixture, byte by byte.

Format 1 at 480 ticks per quarter note, three tracks and an unknown chunk between them:
  track 1  tempo 120 beats a minute, a track name
  (chunk)  'XFIH', 4 bytes, skipped by readers
  track 2  channel 0: sustain pedal down, C4, E4 by running status, C4 off as a note on at
           velocity 0, a sysex (ends running status), G4, a tempo change to 60 beats a minute at
           tick 960 (in this track, not the first), E4 off, pedal up, G4 off, a program change
           and a pitch bend (neither is kept), end of track at tick 1920
  track 3  channel 1: C5 on at tick 1200, off at 1560 (velocity 0); timed by track 2's tempo

Times in seconds: ticks up to 960 at 0.5 s a quarter note, after it at 1 s a quarter note.
  0.00 pedal down, C4 on 100 | 0.25 E4 on 80 | 0.50 C4 off | 0.75 G4 on 112 | 1.00 E4 off 64
  1.50 pedal up, C5 on 96 (channel 1) | 2.00 G4 off | 2.25 C5 off | 2.50 end of track 3
  3.00 end of track 2: the song's end
Run from this folder: python3 make_pedal_tempo.py
"""
import struct


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def track(events):
    """events: (tick, bytes) in order; written with delta times."""
    out, last = b"", 0
    for tick, data in events:
        out += varlen(tick - last) + data
        last = tick
    return out


conductor = track([
    (0, b"\xFF\x03\x09conductor"),
    (0, b"\xFF\x51\x03\x07\xA1\x20"),  # 500000 us a quarter note
    (0, b"\xFF\x2F\x00"),
])
piano = track([
    (0, b"\xB0\x40\x7F"),              # pedal down
    (0, b"\x90\x3C\x64"),              # C4 on, velocity 100
    (240, b"\x40\x50"),                # E4 on, velocity 80 (running status)
    (480, b"\x3C\x00"),                # C4 off (note on, velocity 0)
    (480, b"\xF0\x05\x7E\x7F\x09\x01\xF7"),
    (720, b"\x90\x43\x70"),            # G4 on, velocity 112
    (960, b"\xFF\x51\x03\x0F\x42\x40"),  # 1000000 us a quarter note
    (960, b"\x80\x40\x40"),            # E4 off, release velocity 64
    (1200, b"\xB0\x40\x00"),           # pedal up
    (1440, b"\x80\x43\x00"),           # G4 off
    (1440, b"\xC0\x05"),               # program change: skipped
    (1440, b"\xE0\x00\x40"),           # pitch bend: skipped
    (1920, b"\xFF\x2F\x00"),
])
upper = track([
    (1200, b"\x91\x48\x60"),           # C5 on, channel 1, velocity 96
    (1560, b"\x91\x48\x00"),           # C5 off
    (1680, b"\xFF\x2F\x00"),
])
header = chunk(b"MThd", struct.pack(">HHH", 1, 3, 480))
data = header + chunk(b"MTrk", conductor) + chunk(b"XFIH", b"\x00\x01\x02\x03") + \
    chunk(b"MTrk", piano) + chunk(b"MTrk", upper)
with open("pedal_tempo.mid", "wb") as f:
    f.write(data)
