// Small helpers for the whole-unit acceptance tests: a session on the USB port
// over a pipe in fast mode, and plain text handling of what the unit leaves.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "unit_support.h"

namespace acceptance {

// The replies and texts the unit writes as they stand.
inline const std::string kPrompt = "Trackwright/Pro > ";
inline const std::string kVer =
    "{\"ver\":{\"name\":\"TWP\",\"fname\":\"Trackwright/Pro\",\"major\":2,\"minor\":8,"
    "\"bugfix\":2,\"serial\":\"\"}}\r\n";
inline const std::string kVersionText =
    "\r\n- - - Version Info - - -\r\nmajor=\"2\";minor=\"8\";bugfix=\"2\";serial=\"\";\r\n\r\n";
inline const std::string kUnknown = "Unknown Command- Press Enter for Help.\r\n";

// Runs the unit in `dataDir` with `input` on its USB port (a pipe, fast clock,
// the diagnostic log on stderr) until the input is used up, or for `forSeconds`
// of unit time when that is above 0. Ends it after 60 s of wall time.
inline twp_unit::UnitResult session(const std::string &dataDir, const std::string &input,
                                    double forSeconds = 0,
                                    const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"--usb", "stdio", "--clock", "fast", "--log-stderr"};
    if (forSeconds > 0) {
        args.push_back("--for");
        args.push_back(std::to_string(forSeconds));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return twp_unit::run_unit(args, dataDir, input, 60);
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// `text` cut at every `sep`; a trailing separator gives a last empty field.
inline std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == sep) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The lines of a file whose lines end with a line feed (the last one included).
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

}  // namespace acceptance
