"""Reading the unit's log files (tw_N.log).

A log is plain ASCII text with line-feed line ends. The first line names every
column as "Label"|"units"|min|max|rate, separated by commas; each further line
is one sample record, one comma-separated field per column, empty where the
channel was not due on that record. The unit writes the file in pieces, so the
last line of a file that was cut short (power lost, card pulled, read while the
unit writes) may be incomplete.

The unit's getters give fixed units whatever a channel's units text says:
speed in miles per hour, lap distance in miles, altitude in feet, lap, sector,
predicted and elapsed times in minutes, the two time channels in milliseconds.
Channels are recognised by their factory labels (case does not matter).
"""

import math
import re
from decimal import Decimal, InvalidOperation


class LogError(Exception):
    """The file cannot be read as a unit log, or lacks what was asked for."""

    def __init__(self, message, status=3):
        super().__init__(message)
        self.status = status


# Exit statuses shared by the subcommands.
STATUS_BAD_LOG = 3  # not a unit log, empty, unreadable
STATUS_CANNOT = 4  # a good log that lacks what the request needs


# Factory label (lower case) -> role, unit the getter gives, SI unit, factor.
# The factor turns the unit's value into the SI one, exactly, as decimals.
ROLES = {
    "interval": ("interval", "ms", "s", Decimal("0.001")),
    "utc": ("utc", "ms", "s", Decimal("0.001")),
    "latitude": ("latitude", "Degrees", "deg", None),
    "longitude": ("longitude", "Degrees", "deg", None),
    "speed": ("speed", "MPH", "km/h", Decimal("1.609344")),
    "distance": ("distance", "Miles", "m", Decimal("1609.344")),
    "altitude": ("altitude", "Feet", "m", Decimal("0.3048")),
    "gpssats": ("satellites", "", "", None),
    "gpsqual": ("quality", "", "", None),
    "gpsdop": ("dop", "", "", None),
    "lapcount": ("lapcount", "", "", None),
    "laptime": ("laptime", "Min", "s", Decimal("60")),
    "sector": ("sector", "", "", None),
    "sectortime": ("sectortime", "Min", "s", Decimal("60")),
    "predtime": ("predtime", "Min", "s", Decimal("60")),
    "elapsedtime": ("elapsed", "Min", "s", Decimal("60")),
    "currentlap": ("currentlap", "", "", None),
}

MPH_TO_KMH = 1.609344
MILE_TO_M = 1609.344
FOOT_TO_M = 0.3048

_HEADER_CELL = re.compile(r'"([^"]*)"\|"([^"]*)"\|([^|,]*)\|([^|,]*)\|(-?\d+)')
_NUMBER = re.compile(r"-?\d+(\.\d+)?")


class Channel:
    def __init__(self, index, label, units, low, high, rate):
        self.index = index
        self.label = label
        self.units = units
        self.min = low
        self.max = high
        self.rate = rate
        known = ROLES.get(label.lower())
        self.role = known[0] if known else None
        self.si_units = known[2] if known else units
        self.factor = known[3] if known else None

    def column_name(self):
        """The export's column name: Name (unit), or the bare name without a unit."""
        return "%s (%s)" % (self.label, self.si_units) if self.si_units else self.label


def parse_header(line):
    channels = []
    pos = 0
    while True:
        m = _HEADER_CELL.match(line, pos)
        if not m:
            return None
        label, units, low, high, rate = m.groups()
        channels.append(Channel(len(channels), label, units, low, high, int(rate)))
        pos = m.end()
        if pos == len(line):
            return channels
        if line[pos] != ",":
            return None
        pos += 1


class Log:
    """A parsed log: its channels and its records.

    rows[i][c] is the text of column c on record i ('' when not due);
    values[c][i] the same as a float, or None.
    """

    def __init__(self, path, channels, rows, skipped):
        self.path = path
        self.channels = channels
        self.rows = rows
        self.skipped = skipped  # line numbers left out (wrong field count, not numbers)
        self.values = [[float(r[c.index]) if r[c.index] else None for r in rows] for c in channels]
        self._fix = None
        self.by_role = {}
        for c in channels:
            if c.role and c.role not in self.by_role:
                self.by_role[c.role] = c

    def has(self, role):
        return role in self.by_role

    def column(self, role):
        """The values of a role's channel, or None when the log has no such channel."""
        c = self.by_role.get(role)
        return self.values[c.index] if c else None

    def find_channel(self, name):
        for c in self.channels:
            if c.label.lower() == name.lower():
                return c
        return None

    def has_gps(self):
        return self.has("latitude") and self.has("longitude")

    def fix_rows(self):
        """Indices of the records that carry a position from a fix.

        A record's position counts when latitude and longitude were both due, are
        not the 0,0 the unit reports before its first fix, and the fix quality (when
        logged and due) is not 0.
        """
        if self._fix is not None:
            return self._fix
        lat = self.column("latitude")
        lon = self.column("longitude")
        if lat is None or lon is None:
            self._fix = []
            return self._fix
        qual = self.column("quality")
        out = []
        for i in range(len(self.rows)):
            if lat[i] is None or lon[i] is None:
                continue
            if lat[i] == 0.0 and lon[i] == 0.0:
                continue
            if qual is not None and qual[i] is not None and qual[i] == 0:
                continue
            out.append(i)
        self._fix = out
        return out

    def times_s(self):
        """Each record's time in seconds: the uptime channel, else UTC from the
        first record that has it; None for records that have neither."""
        interval = self.column("interval")
        if interval is not None:
            return [v / 1000.0 if v is not None else None for v in interval]
        utc = self.column("utc")
        if utc is not None:
            return [v / 1000.0 if v else None for v in utc]
        return None


# UTC times a clock can show as a date: 1980-01-01 to 2100-01-01, in ms. The
# unit logs 0 before the GPS has the time; a damaged digit can give any number.
UTC_MIN_MS = 315532800000
UTC_MAX_MS = 4102444800000


def utc_date_ms(v):
    """v when it is a UTC time in ms that reads as a date, else None."""
    return v if v is not None and UTC_MIN_MS <= v < UTC_MAX_MS else None


def read_log(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise LogError("cannot read %s: %s" % (path, e.strerror or e))
    if not data.strip():
        raise LogError("%s is empty" % path)
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise LogError("%s is not a unit log (it is not plain text)" % path)
    lines = text.split("\n")
    header = lines[0].rstrip("\r")
    channels = parse_header(header)
    if not channels:
        raise LogError('%s is not a unit log: its first line does not name channels as "Label"|"units"|min|max|rate' % path)
    rows = []
    skipped = []
    width = len(channels)
    for number, line in enumerate(lines[1:], start=2):
        line = line.rstrip("\r")
        if not line:
            continue
        fields = line.split(",")
        if len(fields) != width or not all(f == "" or _NUMBER.fullmatch(f) for f in fields):
            skipped.append(number)
            continue
        # A damaged digit run can be too long for a float (it reads as infinite).
        if not all(f == "" or math.isfinite(float(f)) for f in fields):
            skipped.append(number)
            continue
        rows.append(fields)
    if not rows:
        raise LogError("%s holds no records (only the header)" % path, STATUS_CANNOT)
    return Log(path, channels, rows, skipped)


def si_text(channel, text):
    """The SI text of a field: exact decimal conversion, the unit's own digits kept."""
    if text == "" or channel.factor is None:
        return text
    try:
        d = Decimal(text) * channel.factor
    except InvalidOperation:
        return text
    out = format(d.normalize(), "f")
    return "0" if out in ("-0", "0") else out
