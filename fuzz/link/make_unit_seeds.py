#!/usr/bin/env python3
"""Writes the USB, API, telemetry and generated-script seed inputs of fuzz_link into fuzz/link/seeds.

API seeds ("api_<name>") start with the selector byte 0x11 of the api surface,
then request lines ended by CR; shell seeds ("shell_<name>") are the bytes a
terminal sends (the usb surface). Adding a message or a command: add a row to
API or SHELL below and run this script; it rewrites only the files it owns.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
API_SELECTOR = b"\x11"
TELEMETRY_SELECTOR = b"\x17"

# Seed name: request lines (each sent with a CR after it).
API = {
    "s": ['{"s":{"meta":1}}', '{"s":null}'],
    "hb": ['{"hb":null}'],
    "getVer": ['{"getVer":null}'],
    "getMeta": ['{"getMeta":null}'],
    "log": ['{"log":1}', '{"hb":null}', '{"log":0}'],
    "getCapabilities": ['{"getCapabilities":null}'],
    "flashCfg": ['{"setTrackCfg":{"rad":0.001}}', '{"flashCfg":null}', '{"getTrackCfg":null}'],
    "setConnCfg": [
        '{"setConnCfg":{"btCfg":{"btEn":1,"name":"qqqqqqqqqqqqqqqqqqq\\"tail","pass":"1234"},'
        '"cellCfg":{"cellEn":1,"apnHost":"h\\u00e9","apnUser":"u\\t","apnPass":"p"},'
        '"telCfg":{"bgStream":1,"deviceId":"\\u0001id","host":"x"}}}',
        '{"flashCfg":null}',
        '{"getConnCfg":null}',
    ],
    "getConnCfg": ['{"getConnCfg":null}'],
    "getCanCfg": ['{"getCanCfg":null}'],
    "setCanCfg": ['{"setCanCfg":{"en":1,"baud":[250000,1]}}', '{"setCanCfg":{"baud":"x"}}',
                  '{"getCanCfg":null}'],
    "getObd2Cfg": ['{"getObd2Cfg":null}'],
    "setObd2Cfg": [
        '{"setObd2Cfg":{"en":1,"pids":[{"nm":"RPM","ut":"rpm","sr":10,"pid":12},{"pid":5},'
        '{"nm":"x\\"y","pid":65549,"prec":300}]}}',
        '{"setObd2Cfg":{"index":18,"pids":[{},{},{}]}}',
        '{"setObd2Cfg":{"index":10,"pids":[{},{},{},{},{},{},{},{},{},{"pid":92}]}}',
        '{"getObd2Cfg":null}',
    ],
    "getTrackCfg": ['{"getTrackCfg":null}'],
    "setTrackCfg": [
        '{"setTrackCfg":{"rad":0.0001,"autoDetect":0,"track":{"id":3,"type":1,'
        '"sf":[48.1173,11.516667],"sec":[[48.1183,11.516667],[48.1183,11.518]]}}}',
        '{"getTrackCfg":null}',
    ],
    "getLogfile": ['{"setLogfileLevel":{"level":7}}', '{"getLogfile":null}'],
    "setLogfileLevel": ['{"setLogfileLevel":{"level":8}}', '{"setLogfileLevel":{"level":99}}'],
    "getScriptCfg": ['{"getScriptCfg":null}'],
    "runScript": ['{"setScriptCfg":{"data":"function onTick() x = 1 end","page":0,"mode":1}}',
                  '{"runScript":null}', '{"hb":null}'],
    "setScriptCfg": [
        '{"setScriptCfg":{"data":"function onTick()\\n  x = \\"a\\"\\nend","page":0,"mode":1}}',
        '{"setScriptCfg":{"data":"-- more","page":1,"mode":2}}',
        '{"setScriptCfg":{"data":"x","page":4294967297,"mode":2}}',
        '{"getScriptCfg":null}',
    ],
    "addTrackDb": [
        '{"addTrackDb":{"mode":1,"index":0,"track":{"id":5,"type":2,'
        '"st":[1.5,2.5],"fin":[1.6,2.6],"sec":[[1.55,2.55]]}}}',
        '{"addTrackDb":{"mode":2,"index":1,"track":{"id":6,"type":1,"sf":[3,4]}}}',
        '{"addTrackDb":{"mode":3,"index":2147483648,"track":{"id":7,"type":1,"sf":[5,6]}}}',
        '{"addTrackDb":{"mode":3,"index":1e1,"track":{"id":8,"type":1,"sf":[7,8]}}}',
        '{"getTrackDb":null}',
    ],
    "getTrackDb": ['{"getTrackDb":null}'],
    "sysReset": ['{"hb":null}', '{"sysReset":{"delay":10}}'],
    "facReset": ['{"facReset":null}', '{"getConnCfg":null}'],
    "getStatus": ['{"getStatus":null}', '{"getStatus":{"x":[1]}}'],
    "calImu": ['{"calImu":null}', '{"getImuCfg":null}'],
    "setAnalogCfg": [
        '{"setAnalogCfg":{"2":{"nm":"Oil\\"quoted label","sr":"10","prec":300,"scalMod":2,'
        '"map":{"raw":[0,1,[2],3,4,5,6],"scal":{"a":1}}}}}',
        '{"setAnalogCfg":{"0":{"nm":"A"},"9":{"nm":"B"}}}',
        '{"setAnalogCfg":{"-1":[],"1":7}}',
        '{"getAnalogCfg":null}',
    ],
    "getAnalogCfg": ['{"getAnalogCfg":3}', '{"getAnalogCfg":-1}', '{"getAnalogCfg":"3"}'],
    "setImuCfg": [
        '{"setImuCfg":{"1":{"chan":-2,"mode":7,"zeroVal":70000,"alpha":"1e40"}}}',
        '{"getImuCfg":1}',
    ],
    "setGpioCfg": ['{"setGpioCfg":{"0":{"mode":1},"1":{"mode":9}}}', '{"getGpioCfg":null}'],
    "setTimerCfg": [
        '{"setTimerCfg":{"2":{"st":5,"mode":9,"ppr":256,"speed":65537,"sr":200}}}',
        '{"getTimerCfg":2}',
    ],
    "setPwmCfg": [
        '{"setPwmCfg":{"1":{"stDutyCyc":150,"stPeriod":-4,"outMode":0,"logMode":7}}}',
        '{"getPwmCfg":null}',
    ],
    "setGpsCfg": ['{"setGpsCfg":{"sr":10,"pos":1,"speed":"1","dop":1}}', '{"getGpsCfg":null}'],
    "setLapCfg": [
        '{"setLapCfg":{"elapsed":{"nm":"X"},"elapsedTime":{"nm":"E","sr":5},"lapCount":3}}',
        '{"getLapCfg":null}',
    ],
    "unknown": ['{"noSuchMessage":null}', '{"hb":1,"x":2}', '[1,2]', '{"a":"\\ud800"}'],
}

# Seed name: what a terminal sends. The first byte must not be a selector byte
# of another surface (0x01-0x11 and any added since), so no seed starts with CR.
SHELL = {
    "help": "x\r\r",
    "resetConfig": "resetConfig\r",
    "testSD": "testSD 20 1 0\rtestSD 5 0 1\r",
    "startTerminal": "startTerminal 1 9600 1\rhello\x1b",
    "viewLog": "viewLog\rq",
    "setLogLevel": "setLogLevel 7\rsetLogLevel x\r",
    "logGpsData": "logGpsData 1\rlogGpsData 0\r",
    "showTasks": "showTasks\r",
    "version": "version\r",
    "showStats": "showStats\r",
    "sysReset": "sysReset\r",
    "lua": "lua\r",
    "reloadScript": "reloadScript\r",
    "api_then_shell": '{"hb":null}\r\rversion\r',
}

# The modem's replies to a whole dialogue, one a command, then the server's
# acceptance of the authentication line (see fuzz_telemetry.h).
OK = "\r\nOK\r\n"
DIALOGUE = [OK, OK, OK, "\r\nSHUT OK\r\n", "\r\n+CREG: 0,1\r\n", "\r\n+CSQ: 17,0\r\n",
            '\r\n+CNUM: "","+15555550100",145,7,4\r\n', "\r\n356938035643809\r\n",
            "\r\n+CGATT: 1\r\n", OK, OK, OK, OK, "\r\n10.64.0.2\r\n", OK,
            "\r\nOK\r\n\r\nCONNECT\r\n", '{"status":"ok"}\n']

# Seed name: chunks the far end sends (each after a line from the unit or a silence).
TELEMETRY = {
    "requests": DIALOGUE + ['{"getVer":null}\r\n', '{"getConnCfg":null}\r\n',
                            '{"s":{"meta":1}}\r\n', "\r\n", '{"hb":null}\r'],
    "split_request": DIALOGUE + ['{"getV', 'er":null}\r\n'],
    "closed": DIALOGUE + ['{"hb":null}\r\n', "\r\nCLOSED\r\n"] + DIALOGUE,
    "overflow": DIALOGUE + ["x" * 1100 + "\r\n", '{"hb":null}\r\n'],
    "refused": DIALOGUE[:15] + ["\r\nOK\r\n\r\nCONNECT FAIL\r\n"],
    "registration": DIALOGUE[:4] + ["\r\n+CREG: 0,2\r\n", "\r\n+CREG: 0,5\r\n"] +
    DIALOGUE[5:9] + ["\r\n+CSQ: 999999999999,\r\n", "\r\n+CNUM: ,\"" + "9" * 40 + "\r\n"],
    "errors": ["\r\nERROR\r\n"] * 8 + ["\r\nOK"] * 4,
}

# Seed name: the program of the script generator (fuzz_scripts.cpp): a byte
# below 226 a fragment (its index modulo the fragment count), 226-241 the end of
# the innermost block, 242 and above a block; the bytes after a fragment fill its
# numbers, functions and values in turn.
SCRIPTS_SELECTOR = b"\x18"
SCRIPTS = {
    # A coroutine's debug information twice, a resume, a collection.
    "coroutine_debug": [0, 2, 3, 0, 3, 0, 1, 17, 17, 67],
    # onTick that runs away in a library loop; a main chunk that does.
    "ontick_library_loop": [243, 44, 15, 16, 226, 80],
    # Library functions where functions are taken, in a coroutine body.
    "library_arguments": [244, 32, 3, 22, 41, 22, 59, 50, 7, 2, 226, 6, 28, 13, 2],
    # Metatables on light functions and tables, then environments.
    "metatables": [19, 0, 23, 7, 22, 30, 12, 31, 0, 14, 1, 12, 2, 15, 3, 4, 16, 5, 6, 20, 0],
}


def write(name, data):
    with open(os.path.join(HERE, "seeds", name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(os.path.join(HERE, "seeds"), exist_ok=True)
    for name, lines in API.items():
        write("api_" + name, API_SELECTOR + "".join(l + "\r" for l in lines).encode())
    for name, text in SHELL.items():
        write("shell_" + name, text.encode())
    for name, chunks in TELEMETRY.items():
        write("telemetry_" + name, TELEMETRY_SELECTOR + b"\0".join(c.encode() for c in chunks))
    for name, program in SCRIPTS.items():
        write("scripts_" + name, SCRIPTS_SELECTOR + bytes(program))


if __name__ == "__main__":
    main()
