#!/usr/bin/env python3
"""Writes the seeds of fuzz_link's file surfaces into fuzz/link/seeds.

flash_* (0x19): patches of the flash image the unit boots from; replay_* (0x1A):
NMEA recordings of several receivers; scenario_* (0x1B): scenario files;
candump_* (0x1C): candump logs; bluetooth_* (0x1D): the Bluetooth module's
state file, the configured name, the paired side's requests. See fuzz_files.h
for each input's form. Rewrites only the files it owns.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def nmea(body):
    c = 0
    for ch in body.encode():
        c ^= ch
    return "$%s*%02X\r\n" % (body, c)


def patch(region, offset, data):
    return bytes([region]) + struct.pack("<H", offset) + bytes([len(data)]) + data


# Regions: 0 config, 1 script, 2 tracks, 3 journal, 4 anywhere.
FLASH = {
    "unchanged": b"\x00",
    "config_erased": b"\x02",
    "config_body_ff": b"\x00" + patch(0, 8, b"\xff" * 255) + patch(0, 263, b"\xff" * 255),
    "config_body_zero": b"\x00" + patch(0, 8, b"\x00" * 255) + patch(0, 600, b"\x00" * 255),
    "cut_8292": b"\x01" + struct.pack("<H", 8292 // 16),
    "bit_flips": b"\x04" + patch(0, 40, b"")[:4] + patch(1, 20, b"")[:3] + b"\x03"
                 + patch(2, 12, b"")[:3] + b"\x05" + patch(0, 1500, b"")[:3] + b"\x07",
    "track_count": b"\x00" + patch(2, 4, b"\x29\x00\x00\x00"),
    "track_count_max": b"\x00" + patch(2, 4, b"\xff\xff\xff\xff"),
    "journal_header": b"\x00" + patch(3, 0, b"TWJ1" + struct.pack("<IIII", 1, 0x102000, 4096, 0)),
    "script_unterminated": b"\x00" + patch(1, 0, b"x" * 255) + patch(1, 10230, b"y" * 10),
    # With the stores' checksums: single-bit flips in a label, a float and the
    # script text, and a patch of the checksum table.
    "checksums_flips": b"\x0c" + patch(0, 1224, b"")[:3] + b"\x02" + patch(0, 1400, b"")[:3] + b"\x06"
                       + patch(1, 30, b"")[:3] + b"\x00",
    "checksums_tracks_flip": b"\x0c" + patch(2, 100, b"")[:3] + b"\x04",
    "checksums_table": b"\x08" + patch(3, 47 * 256 + 8, b"\x00\x20\x10\x00" + b"\x00" * 12),
}

GGA = "GPGGA,%s,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"
RMC = "GPRMC,%s,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"
REPLAY = {
    "module_10hz": "".join(nmea(GGA % t) + nmea(RMC % t) + nmea("GPVTG,084.4,T,,M,022.4,N,041.5,K")
                           for t in ("123519.000", "123519.100", "123519.200", "123519.300")),
    "gn_two_decimals": "".join(nmea("GNGGA,%s,4807.038,N,01131.000,E,4,12,0.6,545.4,M,46.9,M,,"
                                    % t) + nmea("GNRMC,%s,A,4807.038,N,01131.000,E,022.4,084.4,"
                                                "230394,,,A" % t)
                               for t in ("235959.80", "235959.90", "000000.00", "000000.10")),
    "gns_gll_zda": nmea("GNGNS,101010.00,4807.038,N,01131.000,E,AAN,10,0.8,545.4,46.9,,")
                   + nmea("GNGLL,4807.038,N,01131.000,E,101010.00,A,A")
                   + nmea("GPZDA,101010.00,23,03,2024,00,00")
                   + nmea("GNGNS,101011.00,4807.038,N,01131.000,E,RRN,10,0.8,545.4,46.9,,")
                   + "$$GPGSV,1,1,00*79\r\n\r\nnot a sentence\r\n",
    "no_time": nmea("GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99"),
    "bad_checksums": "$GPGGA,120000.000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n"
                     "$GPRMC,120000.000,A,4807.038,N,01131.000,E,0,0,010199,,*FF\r\n"
                     "$GPRMC,120001.000,A,4807.038,N,01131.000,E,0,0,010199,,\r\n",
}

SCENARIO = {
    "battery": "# the battery sags\n0 analog 7=12.6\n30 analog 7=11.2\n",
    "all_kinds": "0 analog 0=2.5\n0.5 pulse 0=100\n1 gpio 1=1\n1.5 button press\n"
                 "2 button release\n2.5 usb {\"hb\":null}\n3 usb getVersion\n",
    "bad_time": "x analog 7=1\n",
    "unknown_kind": "1 warp 9\n",
    "bad_args": "1 analog 9=1\n",
    "crlf_tabs": "0\tanalog\t7=12.0\r\n\r\n  # c\r\n1.25   pulse 1=0\r\n",
}

CANDUMP = {
    "obd": "(1780308000.002270) can0 7DF#02010C5555555555\n"
           "(1780308000.003492) can0 7E8#04410C0E10555555\n"
           "(1780308000.010000) can0 7E8#03410D3C55555555\n"
           "(1780308000.020000) can0 7E8#0341055A55555555\n",
    "forms": "(1436509052.24) vcan0 123#11.22.33\n(1436509052.25) vcan0 123#R5\n"
             "(1436509052.26) can1 18DAF110#0441 R\n(1436509052.27) can0 1#\n"
             "(1436509052.28) can0 12345#0011223344556677_C\n",
    "other_kinds": "(1.000000) can0 123##1112233\n(1.1) can0 1234#05:00:00000000#00\n"
                   "(1.2) can0 20000004#0004000000000000\n(1.3) can0 nothing\n# comment\n\n",
    "time_back": "(5.000000) can0 7E8#04410C0E10555555\n(4.000000) can0 7E8#04410C0E10555555\n",
}

BLUETOOTH = {
    "provision_9600": b"\x02\x00" + b"baud=9600\nname=HC-BT\n" + b"\0Car7\0",
    "provision_230400": b"\x04\x00" + b"baud=230400\n" + b"\0Car7\0",
    "paired_requests": b"\x03\x0a" + b"baud=115200\nname=Car7\n" + b"\0Car7\0"
                       + b'{"hb":null}\r{"getConnCfg":null}\r{"getStatus":null}\r',
    "bad_state": b"\x06\x00" + b"baud=0\nbaud=99999999\nname=\nname=" + b"x" * 40 + b"\0A\0",
    "unsupported_rate": b"\x07\x40" + b"\0" + b"\0" + b"\0" + b'{"hb":1}\rgarbage\r',
}


def write(name, data):
    with open(os.path.join(HERE, "seeds", name), "wb") as f:
        f.write(data)


def main():
    for name, data in FLASH.items():
        write("flash_" + name, b"\x19" + data)
    for name, text in REPLAY.items():
        write("replay_" + name, b"\x1a" + text.encode())
    for name, text in SCENARIO.items():
        write("scenario_" + name, b"\x1b" + text.encode())
    for name, text in CANDUMP.items():
        write("candump_" + name, b"\x1c" + text.encode())
    for name, data in BLUETOOTH.items():
        write("bluetooth_" + name, b"\x1d" + data)


if __name__ == "__main__":
    main()
