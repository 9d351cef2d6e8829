// A port that keeps everything written to it, for checking replies.
#pragma once

#include <string>

#include "serial.h"

std::string &capture_text();
Serial *capture_serial();
