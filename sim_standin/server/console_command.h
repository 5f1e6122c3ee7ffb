#pragma once
// The stand-in's command language, one command per line of standard input.

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

struct Command {
    enum class Kind { Pause, Unpause, Quit, Refuse, Accept, Exception, Aircraft } kind;
    std::uint32_t code = 0;  // Exception
    std::string text;        // Aircraft: the path
};

struct ParsedCommand {
    std::optional<Command> command;  // empty for a blank line or an error
    std::string error;               // what is wrong and what would be right
};

ParsedCommand parseCommand(const std::string& line);

}  // namespace standin
