// A JSON document written as a stream: its long arrays are written element by element, so that
// the whole document is never held, in the layout nlohmann::json's dump gives the whole.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

using ordered_json = nlohmann::ordered_json;

// An array member of the skeleton whose value is placeholder(name) until it is written.
struct streamed_array {
    std::string name;
    std::size_t count;
    std::function<ordered_json(std::size_t)> element;
};

// The string that stands for the array in the skeleton.
std::string placeholder(const std::string& name);

// Writes the skeleton as dump(indent) does, each placeholder replaced by its array, and a line
// feed at the end. Strings that are not UTF-8 get U+FFFD.
void write_document(std::ostream& out,
                    const ordered_json& skeleton,
                    int indent,
                    const std::vector<streamed_array>& arrays);
