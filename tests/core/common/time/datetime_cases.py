#!/usr/bin/env python3
"""Calendar fields of instants, as the date and time class must give them.

Reads lines "zone seconds nanoseconds add_ms" (zone "UTC" for UTC times, else a time zone name) and
writes for each "Y M D h m s ms weekday yearday linear" after adding add_ms milliseconds, or
"invalid" when the result is outside 1601-01-01 00:00:00 UTC .. the last valid second. Weekday 0 is
Sunday; the day of the year counts from 0. Local times before 1901-12-13 20:45:52 UTC use the zone's
offset of 1902, the year the class converts them through.
"""
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

FIRST = -11644473600
LAST = 922337189107199
FIRST_CONVERTIBLE = -2**31
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)

for line in sys.stdin:
    zone, seconds, nanos, add = line.split()
    seconds, nanos, add = int(seconds), int(nanos), int(add)
    total_ms = seconds * 1000 + nanos // 1000000 + add
    linear, ms = divmod(total_ms, 1000)
    if not FIRST <= linear <= LAST:
        print("invalid")
        continue
    utc = EPOCH + timedelta(seconds=linear)
    if zone == "UTC":
        local = utc
    elif linear >= FIRST_CONVERTIBLE:
        local = utc.astimezone(ZoneInfo(zone))
    else:
        local = utc + ZoneInfo(zone).utcoffset(datetime(1902, 6, 1))
    print(local.year, local.month, local.day, local.hour, local.minute, local.second, ms,
          (local.weekday() + 1) % 7, local.timetuple().tm_yday - 1, linear)
