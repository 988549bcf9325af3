// The user's regional list separator, read from the locale the environment names for numbers
// (LC_ALL, LC_NUMERIC, LANG) without changing the process's own locale.
#pragma once
#include <string>

namespace quarvex {

// ";" when the user's numeric locale writes the decimal mark as ",", otherwise ",".
std::string user_list_separator();

}  // namespace quarvex
