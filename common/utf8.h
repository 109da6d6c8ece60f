// UTF-8 as both tools write it: every line they write is valid UTF-8, whatever bytes they were
// handed (a process's name, an argument), with U+FFFD in place of each byte that is not part of
// a valid sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrin {

inline constexpr std::string_view utf8ReplacementCharacter = "\xEF\xBF\xBD";

// Appends the UTF-8 sequence that starts at text[i] when it is a valid one (overlong forms,
// surrogates and code points above U+10FFFF are not), else U+FFFD for that one byte; returns
// how many bytes of `text` it took.
std::size_t appendUtf8Sequence(std::string& out, std::string_view text, std::size_t i);

// `text` with each byte that is not part of a valid sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace tovrin
