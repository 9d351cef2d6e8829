#!/usr/bin/env python3
"""Writes the seeds of the Python targets: seeds/server/* (what units send to
twp-server, fuzz_server.py) and seeds/session/* (unit logs, fuzz_session.py).
Rewrites only the files it owns."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = b'{"auth":{"deviceId":"id-car7","sn":"0001"}}\n'
META = (b'{"s":{"t":0,"meta":[{"nm":"Interval","ut":"ms","prec":0},{"nm":"LapCount","ut":"","prec":0},'
        b'{"nm":"LapTime","ut":"Min","prec":4},{"nm":"PredTime","ut":"Min","prec":4}],'
        b'"d":[100,0,0.0,0.0,15]}}\n')

SERVER = {
    "stream": AUTH + META + b'{"s":{"t":1,"d":[200,1,1.05,0.98,15]}}\n{"s":{"t":2,"d":[300,3]}}\n',
    "reply": AUTH + b'{"hb":1234}\r\n{"log":{"rc":1}}\n',
    "split": AUTH[:10] + b"\xff" + AUTH[10:] + META[:40] + b"\xff" + META[40:],
    "wrong_id": b'{"auth":{"deviceId":"nope"}}\n\xfe\xfe' + AUTH + b'{"s":{"t":5}}\n',
    "malformed": b'{"auth":1}\n\xfe\xfe[1,2\n\xfe\xfe' + b"x" * 1100,
    "not_json": AUTH + b"garbage\n\x00\x01\x1b[31m\n{\"s\":[]}\n",
    "replaced": AUTH + META + b"\xfe\xfe" + AUTH + b'{"s":{"t":9,"d":[1,2,3,4,15]}}\n',
    "big_masks": AUTH + META + b'{"s":{"t":3,"d":[1,2,4294967295,-1]}}\n{"s":{"t":4,"d":[1,"x"]}}\n',
}

HEADER = ('"Interval"|"ms"|0|0|1,"Utc"|"ms"|0|0|1,"Latitude"|"Degrees"|-180.0|180.0|10,'
          '"Longitude"|"Degrees"|-180.0|180.0|10,"Speed"|"MPH"|0.0|150.0|10,"Distance"|"Miles"|0.0|0.0|10,'
          '"GPSQual"|""|0|5|10,"LapCount"|""|0|0|10,"LapTime"|"Min"|0.0|0.0|10,"Sector"|""|0.0|0.0|10,'
          '"SectorTime"|"Min"|0.0|0.0|1,"CurrentLap"|""|0|0|10')


def lap_rows():
    rows, t = [], 0
    pts = [("0.0", "0.0", 0, "0.0", 0, 0), ("46.5", "-0.5", 0, "0.0", 1, 1), ("46.501", "-0.5", 0, "0.0", 1, 1),
           ("46.501", "-0.499", 0, "0.0", 1, 1), ("46.5", "-0.499", 0, "0.0", 1, 1), ("46.5", "-0.5", 1, "1.0", 2, 1),
           ("46.501", "-0.5", 1, "1.0", 2, 1), ("46.5", "-0.5", 2, "0.95", 3, 1), ("46.5005", "-0.5", 2, "0.95", 3, 1)]
    for lat, lon, count, laptime, lap, qual in pts:
        rows.append("%d,%d,%s,%s,40.0,0.1,%d,%d,%s,0,0.3,%d" % (
            t, 1780308000000 + t if qual else 0, lat, lon, qual, count, laptime, lap))
        t += 100
    return rows


SESSION = {
    "laps": HEADER + "\n" + "\n".join(lap_rows()) + "\n",
    "cut_last_line": HEADER + "\n" + "\n".join(lap_rows()) + "\n1000,17803",
    "no_gps": '"Interval"|"ms"|0|0|1,"Utc"|"ms"|0|0|1,"Battery"|"Volts"|0.0|20.0|1\n1000,0,12.6\n2000,0,12.5\n',
    "header_only": HEADER + "\n",
    "crlf": (HEADER + "\n" + "\n".join(lap_rows()) + "\n").replace("\n", "\r\n"),
    "second_header": HEADER + "\n" + "\n".join(lap_rows()[:5]) + "\n" + HEADER + "\n" + "\n".join(lap_rows()[5:]) + "\n",
    "not_text": "\x00\xff\xfe",
}


def write(sub, name, data):
    os.makedirs(os.path.join(HERE, "seeds", sub), exist_ok=True)
    with open(os.path.join(HERE, "seeds", sub, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def main():
    for name, data in SERVER.items():
        write("server", name, data)
    for name, text in SESSION.items():
        write("session", name, text)


if __name__ == "__main__":
    main()
