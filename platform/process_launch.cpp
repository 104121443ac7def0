#include "platform/process_launch.h"

namespace {

void appendQuotedArgument(const std::string& argument, std::string* line) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(argument);
        return;
    }
    line->push_back('"');
    size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as themselves unless a quote follows: then each is doubled and the
        // quote is escaped.
        line->append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(backslashes * 2, '\\'); // the closing quote must not be escaped
    line->push_back('"');
}

} // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            line.push_back(' ');
            appendQuotedArgument(argv[i], &line);
        } else if (!argv[0].empty() && argv[0].find_first_of(" \t") == std::string::npos) {
            line.append(argv[0]);
        } else {
            line.append("\"" + argv[0] + "\""); // a path holds no quotes
        }
    }
    return line;
}
