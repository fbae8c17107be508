// Text placed in markup and URLs: the HTML page, WebVTT cues and the timeline's file URL.
#pragma once

#include <string>

// '&', '<' and '>' as character references; with quotes also '"' and '\'', for attribute values.
std::string escape_markup(const std::string& text, bool quotes);

// Every byte outside URL's unreserved characters (and '/' when keep_slashes) as %XX, so that
// '#', '?', '%', spaces or any other byte of a file name still name the file.
std::string percent_encoded(const std::string& bytes, bool keep_slashes);

// "file://" and the absolute path, percent-encoded: how the timelines name the video.
std::string file_url(const std::string& path);

// Text as UTF-8 that markup may hold: bytes that are not UTF-8 (a file name is any bytes) and
// control characters become U+FFFD, which HTML and XML would otherwise refuse or garble.
std::string valid_text(const std::string& text);
