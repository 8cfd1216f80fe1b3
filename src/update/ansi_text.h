// The ANSI code page of the update checks, which is GBK here: what the update service's UTF-8
// answers are turned into, and what request bodies are turned from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qz3::update {

// Replaces a GBK text by the same text in UTF-8. A text holding an invalid GBK sequence, such
// as a lone lead byte at its end, becomes the empty text; an ASCII text stays as it is.
void ConvertToUtf8(std::string& text);

// UTF-8 to GBK without failing: each invalid UTF-8 sequence and each character GBK lacks
// becomes "?", the code page's default character.
std::string Utf8ToAnsi(std::string_view utf8);

// How many bytes the GBK character at the start of `text` takes: 2 for a lead byte followed
// by a trail byte, otherwise 1 (0 for an empty text). Searches for "<", ">" or '"' step by
// this, so that the second byte of a Chinese character is never taken for one of them.
size_t GbkCharLength(std::string_view text);

}  // namespace qz3::update
