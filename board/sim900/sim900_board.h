// The SIM900 modem at the far end of the telemetry USART.
//
// It answers AT commands (each ended by a carriage return) with its replies after
// realistic delays: echo until ATE0, "\r\n<reply>\r\n" framing, registration
// (+CREG: 0,2 while searching, then 0,1, 0,5 roaming or 0,3 denied), signal
// quality, number, IMEI, attachment, and the IP commands of a single transparent
// connection. AT+CIPSTART opens a real TCP connection from the host; once it is
// up the modem says CONNECT and passes bytes both ways at the line rate. "+++"
// between a second of silence on each side leaves the data mode; when the peer
// closes the modem says CLOSED. The power key (sim900_device_power_button) held
// for a second switches the modem off or on.
//
// Options (--telemetry sim900[:OPT,OPT...]):
//   reg=S         seconds from power-on to registration (default 2)
//   deny          registration denied (+CREG: 0,3)
//   roaming       registered while roaming (+CREG: 0,5)
//   noattach      never attached to packet service (+CGATT: 0)
//   csq=N         signal quality (default 17)
//   imei=TEXT     the IMEI (default 356938035643809)
//   number=TEXT   the SIM's number (default +15555550100)
//   server=H:P    where the network delivers every TCP connection (default: the
//                 host and port asked for)
//   drop=S        the network drops each connection S seconds after CONNECT
//   off           the modem starts switched off (the power key switches it on)
//   dead          the modem has no supply: it never answers
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct Sim900Options {
    double registrationS = 2;
    bool deny = false;
    bool roaming = false;
    bool noAttach = false;
    int csq = 17;
    std::string imei = "356938035643809";
    std::string number = "+15555550100";
    std::string serverHost;  // empty: as asked
    int serverPort = 0;
    double dropS = 0;
    bool startOff = false;
    bool dead = false;
};

// Parses "sim900[:OPTIONS]" into *options; false with *error set.
bool sim900_board_parse(const char *setting, Sim900Options *options, std::string *error);
// The front end's --telemetry sim900[:OPTIONS]: parses and connects the modem.
bool sim900_board_set_telemetry(const char *setting, std::string *error);

// Test API: connects the modem to the telemetry USART with these options, fresh
// (powered as the options say, no connection).
void sim900_board_attach(const Sim900Options &options);
// Detaches it and closes any connection.
void sim900_board_detach(void);
bool sim900_board_powered(void);
bool sim900_board_connected(void);
// Every command line the modem took, without its carriage return (the access
// point command's password shown as "***").
std::vector<std::string> sim900_board_commands(void);
// Bytes passed from the unit to the TCP peer, and back.
uint64_t sim900_board_bytes_up(void);
uint64_t sim900_board_bytes_down(void);

// The model without the USART (benchmarks): feeds one byte as if it came from the
// unit (replies go to the USART's wire as usual), and runs its poller once
// (completing a connection, moving the peer's bytes).
void sim900_board_feed(uint8_t byte);
void sim900_board_poll(void);

// The modem's part of a run of the whole unit: the form sim900[:OPTIONS] of
// the --telemetry option (after usart_board_register). Once is enough; again
// does nothing.
void sim900_board_register(void);
