// Text placed in markup: the HTML page and WebVTT cues.
#pragma once

#include <string>

// '&', '<' and '>' as character references; with quotes also '"' and '\'', for attribute values.
std::string escape_markup(const std::string& text, bool quotes);
