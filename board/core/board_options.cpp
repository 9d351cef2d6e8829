#include "board_options.h"

namespace {

std::vector<BoardOption> g_options;
std::vector<BoardOptionsCheck> g_checks;
const BoardVehicle *g_vehicle = nullptr;

BoardOption *find(const char *name) {
    for (BoardOption &option : g_options) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// "sim[:OPTIONS]" -> "sim"; "pty:LINK" -> "pty".
std::string first_word(const std::string &text, const char *ends) {
    return text.substr(0, text.find_first_of(ends));
}

}  // namespace

bool board_add_option(const BoardOption &option) {
    if (option.name.empty() || option.apply == nullptr || find(option.name.c_str()) != nullptr) {
        return false;
    }
    g_options.push_back(option);
    return true;
}

bool board_add_option_value(const char *name, const BoardOptionValue &value) {
    BoardOption *option = name ? find(name) : nullptr;
    if (option == nullptr) {
        return false;
    }
    for (const BoardOptionValue &existing : option->values) {
        if (existing.form == value.form) {
            return false;
        }
    }
    option->values.push_back(value);
    option->arg += (option->arg.empty() ? "" : "|") + value.form;
    return true;
}

bool board_add_option_apply(const char *name, BoardOptionApply apply) {
    BoardOption *option = name ? find(name) : nullptr;
    if (option == nullptr || apply == nullptr) {
        return false;
    }
    option->alsoApply.push_back(apply);
    return true;
}

const std::vector<BoardOption> &board_options(void) {
    return g_options;
}

const BoardOption *board_find_option(const char *name) {
    return name ? find(name) : nullptr;
}

bool board_apply_option(const BoardOption &option, const char *value, std::string *error) {
    if (value != nullptr) {
        const std::string word = first_word(value, ":");
        for (const BoardOptionValue &form : option.values) {
            if (form.apply != nullptr && first_word(form.form, "[:") == word) {
                return form.apply(value, error);
            }
        }
    }
    if (!option.apply(value, error)) {
        return false;
    }
    for (BoardOptionApply apply : option.alsoApply) {
        if (!apply(value, error)) {
            return false;
        }
    }
    return true;
}

void board_add_options_check(BoardOptionsCheck check) {
    for (BoardOptionsCheck existing : g_checks) {
        if (existing == check) {
            return;
        }
    }
    if (check != nullptr) {
        g_checks.push_back(check);
    }
}

bool board_check_options(std::string *error) {
    for (BoardOptionsCheck check : g_checks) {
        if (!check(error)) {
            return false;
        }
    }
    return true;
}

void board_set_vehicle(const BoardVehicle *vehicle) {
    g_vehicle = vehicle;
}

const BoardVehicle *board_vehicle(void) {
    return g_vehicle;
}
