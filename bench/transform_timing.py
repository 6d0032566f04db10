#!/usr/bin/env python3
"""How long FFmpeg, run with a transform's arguments, keeps each frame: the bench source is fed in
real time as FLV, every frame written as it comes ("once") or copied video written together with the
next audio frame ("hold", what the transform writer does for modes 1, 3, 5 and 7); prints the time
from a frame's arrival to its tag leaving FFmpeg, for video and audio.

    bench/transform_timing.py [--source FLV] [--seconds N] MODE once|hold

MODE is an odd mode byte (copied video): 1 original audio, 3 mono mix, 5 left, 7 right. The source is
the one bench/relay caches (build/bench/cache/src-1080p60-75s.flv)."""
import argparse
import statistics
import subprocess
import threading
import time

AUDIO = {1: ["-c:a", "copy"],
         3: ["-af", "aformat=channel_layouts=mono", "-c:a", "aac", "-b:a", "128k"],
         5: ["-af", "aformat=channel_layouts=stereo,pan=mono|c0=c0", "-c:a", "aac", "-b:a", "128k"],
         7: ["-af", "aformat=channel_layouts=stereo,pan=mono|c0=c1", "-c:a", "aac", "-b:a", "128k"]}
MAX_AUDIO_GAP = 100  # ms, as in the writer


def read_tags(path, seconds):
    data = open(path, "rb").read()
    tags, i = [], 13
    while i + 15 <= len(data):
        size = int.from_bytes(data[i + 1:i + 4], "big")
        ts = int.from_bytes(data[i + 4:i + 7], "big") | (data[i + 7] << 24)
        if data[i] in (8, 9) and ts < seconds * 1000:
            tags.append((data[i], ts, data[i:i + 15 + size]))
        i += 15 + size
    return tags


def is_raw(tag):  # byte 1 of the payload: 1 = coded picture / raw AAC (not a header or end of sequence)
    return tag[12] == 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", default="build/bench/cache/src-1080p60-75s.flv")
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("mode", type=int, choices=sorted(AUDIO))
    ap.add_argument("how", choices=["once", "hold"])
    a = ap.parse_args()
    tags = read_tags(a.source, a.seconds)
    args = ["ffmpeg", "-nostdin", "-loglevel", "error", "-analyzeduration", "500000", "-f", "flv", "-i", "pipe:0",
            "-map", "0:v:0", "-map", "0:a:0?"] + AUDIO[a.mode] + ["-c:v", "copy", "-flush_packets", "1", "-f", "flv",
                                                                  "pipe:1"]
    ff = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    left = {8: [], 9: []}

    def reader():
        buf = b""
        skip = 13
        while True:
            chunk = ff.stdout.read(65536)
            if not chunk:
                return
            now = time.monotonic()
            buf += chunk
            if skip:
                cut = min(skip, len(buf))
                buf, skip = buf[cut:], skip - cut
            while len(buf) >= 15 and len(buf) >= 15 + int.from_bytes(buf[1:4], "big"):
                size = int.from_bytes(buf[1:4], "big")
                if buf[0] in (8, 9) and is_raw(buf):
                    left[buf[0]].append(now)
                buf = buf[15 + size:]

    thread = threading.Thread(target=reader)
    thread.start()
    ff.stdin.write(b"FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00")
    came = {8: [], 9: []}
    start, held, last_audio = time.monotonic(), [], None
    for kind, ts, raw in tags:
        due = start + ts / 1000.0
        while time.monotonic() < due:
            time.sleep(due - time.monotonic())
        if is_raw(raw):
            came[kind].append(time.monotonic())
        held.append(raw)
        if (kind == 9 and a.how == "hold" and last_audio is not None and ts > last_audio
                and ts - last_audio <= MAX_AUDIO_GAP):
            continue
        if kind == 8:
            last_audio = ts
        ff.stdin.write(b"".join(held))
        held = []
    ff.stdin.write(b"".join(held))
    time.sleep(1)
    ff.stdin.close()
    thread.join()
    ff.wait()
    for kind, name in ((9, "video"), (8, "audio")):
        n = min(len(came[kind]), len(left[kind]))
        ms = sorted((out - into) * 1000.0 for into, out in zip(came[kind][:n], left[kind][:n]))
        print(f"mode {a.mode} {a.how}: {name} {n} frames, arrival to FFmpeg's output median {statistics.median(ms):.1f} ms, "
              f"p95 {ms[int(0.95 * (len(ms) - 1))]:.1f} ms")


if __name__ == "__main__":
    main()
