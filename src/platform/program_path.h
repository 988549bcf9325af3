// Where the running program lies: the full path of its executable file, for the files shipped
// beside it (the console program's guide).
#pragma once
#include <optional>
#include <string>

namespace quarvex {

// The executable's full path as the system reports it (links resolved); none when unknown.
std::optional<std::string> running_program_path();

}  // namespace quarvex
