#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumvane {

// Splits a Windows command line into arguments by the C runtime's rules.
// The line is UTF-8 here: every character the rules look at (space, tab,
// double quote, backslash) is ASCII, so splitting UTF-8 gives the same
// arguments as splitting the UTF-16 original. The Windows backend converts the
// UTF-16 line lossily (unpaired surrogates become U+FFFD) before calling this.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace lumvane
