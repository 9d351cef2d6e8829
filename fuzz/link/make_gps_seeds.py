#!/usr/bin/env python3
"""Writes the GPS-port seed inputs of fuzz_link into fuzz/link/seeds.

Each seed is one selector byte (0x01 + the variant bits of fuzz_gps.h) and the
bytes the GPS module sends. The drives go round the small circuit of the fuzz
target (start/finish 48.1173 N 11.516667 E) so that lap and sector timing run.
"""
import functools
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AUTO_DETECT, STAGE, DATA_LOGGING, FIX_CHECKSUMS = 1, 2, 4, 8


def checksum(body):
    return "%02X" % functools.reduce(lambda x, c: x ^ ord(c), body, 0)


def sentence(body, check=None):
    return "$" + body + "*" + (check if check is not None else checksum(body)) + "\r\n"


def nmea_angle(value, degree_digits):
    degrees = int(value)
    minutes = (value - degrees) * 60.0
    return "%0*d%07.4f" % (degree_digits, degrees, minutes)


def cycle(second, lat, lon, knots, fix=1):
    hhmmss = "1235%02d.000" % second if second < 60 else "1236%02d.000" % (second - 60)
    la, lo = nmea_angle(lat, 2), nmea_angle(lon, 3)
    return (sentence("GPGGA,%s,%s,N,%s,E,%d,08,1.1,520.4,M,47.9,M,," % (hhmmss, la, lo, fix)) +
            sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
            sentence("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45") +
            sentence("GPRMC,%s,A,%s,N,%s,E,%05.1f,084.4,230324,003.1,W" % (hhmmss, la, lo, knots)) +
            sentence("GPVTG,084.4,T,,M,%05.1f,N,%05.1f,K,A" % (knots, knots * 1.852)))


def drive(laps):
    # Standing at the start, then round: start, sector points, back to start.
    path = [(48.1173, 11.516667, 0.0)] * 3
    for _ in range(laps):
        path += [(48.1176, 11.516667, 20.0), (48.1180, 11.516667, 30.0),
                 (48.1183, 11.516667, 30.0), (48.1183, 11.5174, 30.0),
                 (48.1183, 11.518, 30.0), (48.1178, 11.5174, 30.0),
                 (48.1175, 11.5169, 30.0), (48.1173, 11.516667, 30.0)]
    return "".join(cycle(i, lat, lon, kn) for i, (lat, lon, kn) in enumerate(path))


def write(name, variant, text):
    with open(os.path.join(HERE, "seeds", name), "wb") as f:
        f.write(bytes([1 + variant]) + text.encode("latin-1"))


good_gga = "GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,"
write("gps_laps", 0, drive(2))
write("gps_auto_stage", AUTO_DETECT | STAGE, drive(2))
write("gps_auto_circuit_logged", AUTO_DETECT | DATA_LOGGING, drive(3))
write("gps_stage", STAGE, drive(2))
write("gps_bad_checksum", 0,
      sentence(good_gga, "00") +
      sentence(good_gga, checksum(good_gga).lower()) +
      "$GPGGA,123519.000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,\r\n" +
      "$GPRMC,123519.000,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W*\r\n" +
      sentence("GPVTG,084.4,T,,M,022.4,N,041.5,K,A"))
write("gps_long_line", DATA_LOGGING,
      sentence("GPGGA," + "1," * 150) + "$GPRMC," + "9" * 400 + "\r\n" +
      cycle(0, 48.1173, 11.516667, 22.4))
write("gps_other_talkers", 0,
      sentence(good_gga.replace("GPGGA", "GNGGA")) + sentence("GPZDA,123519.00,23,03,2024,00,00") +
      sentence("GPRMC,,V,,,,,,,,,,N") + sentence("GPGGA,,,,,,0,00,,,M,,M,,") +
      sentence("GPVTG,,T,,M,,N,,K,N"))
# Wrong checksums everywhere, made right by the target before the bytes arrive.
write("gps_fixed_checksums", FIX_CHECKSUMS | STAGE,
      "".join(line.split("*")[0] + "*00\r\n" for line in drive(2).splitlines()))
write("gps_cut_short", 0, cycle(0, 48.1173, 11.516667, 22.4) + cycle(1, 48.1176, 11.516667, 22.4)[:90])
