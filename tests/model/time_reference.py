#!/usr/bin/python3
# Reference values for the time tests, computed with Python's datetime: one query per input line,
# one tab-separated answer line per query. Texts travel hex-encoded, doubles as shortest repr.
#   R <reftime>            -> RFC 3339 text, filetime
#   T <ticks>              -> reftime, RFC 3339 text, day text, file-name text, local text
#   P <hex text>           -> "ok" reftime filetime | "fail" 0     (RFC 3339 reading)
#   D <hex text>           -> filetime (0 when the date does not read)
#   F <hex text>           -> filetime of the file-name form (0 when it does not read)
#   E <hex text> <ms>      -> start and end filetimes of a start text and a duration
#   O <reftime>            -> the viewer's texts: RFC 3339 without and with milliseconds, RFC 2822,
#                             then the reftime cut to the millisecond and to the second (years 1-9999)
# The local text follows the TZ of the environment, like the C library of the caller.
import math
import re
import sys
import time
from datetime import datetime, timedelta

EPOCH = datetime(2001, 1, 1)
OFF_2001 = 126227808000000000
OFF_1970 = 116444736000000000
# The years the core writes and reads: 1400 to 9999.
FIRST_SECOND = (datetime(1400, 1, 1) - EPOCH) // timedelta(seconds=1)
END_SECOND = (datetime(9999, 12, 31) - EPOCH) // timedelta(seconds=1) + 86400
BLANKS = rb"[ \t\n\v\f\r]*"
TIME_RX = re.compile(BLANKS + rb"([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?")
DATE_RX = re.compile(BLANKS + rb"([0-9]{4})-([0-9]{2})-([0-9]{2})")


def from_reftime(t):
    if not math.isfinite(t):
        return 0
    p = math.trunc(t * 1e7)
    if p < -OFF_2001 or p >= 2**64 - OFF_2001:
        return 0
    return OFF_2001 + p


def to_reftime(ticks):
    if ticks >= OFF_2001:
        return (ticks - OFF_2001) / 1e7
    return -((OFF_2001 - ticks) / 1e7)


def text_3339(t):
    # Milliseconds at or before the time: the fraction of the double is cut, never rounded.
    if not math.isfinite(t):
        return ""
    whole = math.trunc(t)
    ms = whole * 1000 + math.floor((t - whole) * 1000)
    if ms < FIRST_SECOND * 1000 or ms >= END_SECOND * 1000:
        return ""
    d = EPOCH + timedelta(milliseconds=ms)
    return "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ" % (d.year, d.month, d.day, d.hour, d.minute, d.second,
                                                   d.microsecond // 1000)


def day_text(t):
    s = math.floor(t)
    if s < FIRST_SECOND or s >= END_SECOND:
        return ""
    d = EPOCH + timedelta(seconds=s)
    return "%04d%02d%02d" % (d.year, d.month, d.day)


def local_text(ticks):
    secs = (ticks - OFF_1970) // 10**7
    tm = time.localtime(secs)
    if tm.tm_year > 9999:  # the C library's ctime has no room for a fifth year digit
        return ""
    return time.ctime(secs) + " " + time.tzname[0]


def read_3339(text):
    m = TIME_RX.match(text)
    if not m:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    if y < 1400:
        return None
    us = int((m.group(7) or b"")[:6].ljust(6, b"0"))
    try:
        when = datetime(y, mo, d, h, mi, s, us)
    except ValueError:
        return None
    return ((when - EPOCH) // timedelta(microseconds=1)) / 1e6


def read_date(text):
    m = DATE_RX.match(text)
    if not m:
        return 0
    y, mo, d = (int(g) for g in m.groups())
    if y < 1400:
        return 0
    try:
        when = datetime(y, mo, d)
    except ValueError:
        return 0
    ticks = (when - EPOCH) // timedelta(microseconds=1) * 10 + OFF_2001
    return ticks if ticks >= 0 else 0


def from_3339(text):
    t = read_3339(text)
    return 0 if t is None else from_reftime(t)


def from_file_name(text):
    if len(text) < 18:
        return 0
    s = text
    rebuilt = s[0:4] + b"-" + s[4:6] + b"-" + s[6:8] + b"T" + s[9:11] + b":" + s[11:13] + b":" + s[13:15] + b"." + \
        s[15:18] + b"Z"
    return from_3339(rebuilt)


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]


def viewer_texts(t):
    # datetime's own years, 1 to 9999; the names are English whatever the locale.
    if not math.isfinite(t):
        return ["", "", "", "", ""]
    whole = math.trunc(t)
    ms = whole * 1000 + math.floor((t - whole) * 1000)
    first = (datetime(1, 1, 1) - EPOCH) // timedelta(milliseconds=1)
    end = ((datetime(9999, 12, 31) - EPOCH) // timedelta(seconds=1) + 86400) * 1000
    if ms < first or ms >= end:
        return ["", "", "", "", ""]
    d = datetime(1, 1, 1) + timedelta(milliseconds=ms - first)
    base = "%04d-%02d-%02dT%02d:%02d:%02d" % (d.year, d.month, d.day, d.hour, d.minute, d.second)
    frac = "%03d" % (d.microsecond // 1000)
    rfc2822 = "%s, %02d %s %04d %02d:%02d:%02d.%sZ" % (DAYS[d.weekday()], d.day, MONTHS[d.month - 1], d.year, d.hour,
                                                       d.minute, d.second, frac)
    return [base + "Z", base + "." + frac + "Z", rfc2822, repr(ms / 1000), repr(float(ms // 1000))]


def answer(line):
    kind, _, rest = line.partition(" ")
    if kind == "R":
        t = float(rest)
        return [text_3339(t), str(from_reftime(t))]
    if kind == "T":
        ticks = int(rest)
        t = to_reftime(ticks)
        text = text_3339(t)
        name = text.replace("T", "/")
        for c in ":-Z.":
            name = name.replace(c, "")
        return [repr(t), text, day_text(t), name, local_text(ticks)]
    if kind == "P":
        t = read_3339(bytes.fromhex(rest))
        return ["fail", "0"] if t is None else ["ok", repr(t), str(from_reftime(t))]
    if kind == "D":
        return [str(read_date(bytes.fromhex(rest)))]
    if kind == "F":
        return [str(from_file_name(bytes.fromhex(rest)))]
    if kind == "E":
        hex_text, ms = rest.split(" ")
        start = from_3339(bytes.fromhex(hex_text))
        return [str(start), str(from_reftime(int(ms) / 1000 + to_reftime(start)))]
    if kind == "O":
        return viewer_texts(float(rest))
    raise ValueError("unknown query " + line)


def main():
    time.tzset()
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            print("\t".join(answer(line)))


main()
