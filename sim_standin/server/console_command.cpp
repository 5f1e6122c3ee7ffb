/*
 * Turns one line of standard input into a Command, or into an error that says what is wrong and
 * shows a valid form. The first word picks the command and the trimmed remainder is its argument:
 * five commands take none, exception takes a decimal code and aircraft takes a path. A blank or
 * whitespace-only line yields neither a command nor an error.
 */
#include "console_command.h"

#include "simlink/simconnect_api.h"

#include <algorithm>

namespace standin {
namespace {

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

ParsedCommand failure(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

ParsedCommand parseCommand(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    if (line.empty()) return {};
    const auto space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    // Without a space or tab the whole line is the word; otherwise the argument is trimmed again,
    // so "exception   7" gives "7".
    const std::string rest = space == std::string::npos ? "" : trim(line.substr(space));

    struct Simple {
        const char* word;
        Command::Kind kind;
    };
    for (const Simple& s : {Simple{"pause", Command::Kind::Pause}, Simple{"unpause", Command::Kind::Unpause},
                            Simple{"quit", Command::Kind::Quit}, Simple{"refuse", Command::Kind::Refuse},
                            Simple{"accept", Command::Kind::Accept}}) {
        if (word != s.word) continue;
        if (!rest.empty()) return failure("'" + word + "' takes no argument");
        return {Command{s.kind, 0, {}}, {}};
    }
    if (word == "exception") {
        // Allowing at most ten digits keeps stoull from throwing, and the range check then refuses
        // ten-digit values such as 4294967296. Signs and a "0x" prefix fail the digit test.
        const bool digits = !rest.empty() && rest.size() <= 10 &&
                            std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoull(rest) > 0xFFFFFFFFull) {
            return failure("'exception' needs a code from 0 to 4294967295, for example: exception 1");
        }
        return {Command{Command::Kind::Exception, static_cast<std::uint32_t>(std::stoull(rest)), {}}, {}};
    }
    if (word == "aircraft") {
        if (rest.empty()) return failure("'aircraft' needs the path of the aircraft file");
        if (rest.size() >= simlink::kMaxPath) {
            return failure("the aircraft path must be shorter than " + std::to_string(simlink::kMaxPath) + " bytes");
        }
        return {Command{Command::Kind::Aircraft, 0, rest}, {}};
    }
    return failure("unknown command '" + word +
                   "'; commands are: pause, unpause, quit, refuse, accept, exception CODE, aircraft PATH");
}

}  // namespace standin
