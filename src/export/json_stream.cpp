/*
 * Writes a JSON document from a small skeleton whose long arrays are replaced by marker strings.
 * The skeleton is dumped as text, each marker is found in it, and the array's elements are
 * produced, dumped and written one at a time in its place. The search only moves forward, so the
 * arrays must be listed in the order in which their markers appear in the skeleton.
 */
#include "export/json_stream.h"

namespace {

std::string dumped(const ordered_json& value, int indent) {
    // A file name need not be UTF-8; JSON must be.
    return value.dump(indent, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

// The text with every line after the first indented by `spaces`.
void write_indented(std::ostream& out, const std::string& text, std::size_t spaces) {
    const std::string margin(spaces, ' ');
    std::size_t start = 0;
    // Each pass writes a line with its line feed and then the margin for the next. The dump
    // escapes line feeds inside strings, so the margin never lands in a value.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.write(text.data() + start, static_cast<std::streamsize>(end + 1 - start));
        out << margin;
    }
    out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
}

}  // namespace

std::string placeholder(const std::string& name) { return "\x01vseg-array:" + name + "\x01"; }

void write_document(std::ostream& out,
                    const ordered_json& skeleton,
                    int indent,
                    const std::vector<streamed_array>& arrays) {
    const std::string text = dumped(skeleton, indent);
    std::size_t from = 0;
    for (const streamed_array& array : arrays) {
        // The marker is dumped like the skeleton was, so that its quotes and escaped control
        // characters match the text exactly.
        const std::string quoted = dumped(ordered_json(placeholder(array.name)), -1);
        const std::size_t at = text.find(quoted, from);
        if (at == std::string::npos) {
            continue;
        }
        // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
        const std::size_t line_start = text.rfind('\n', at) + 1;
        const std::size_t depth = text.find_first_not_of(' ', line_start) - line_start;
        out.write(text.data() + from, static_cast<std::streamsize>(at - from));
        if (array.count == 0) {
            out << "[]";
        } else {
            // With the member at depth 2 and an indent of 2, the elements stand at 4 and the
            // closing bracket returns to 2.
            const std::size_t inner = depth + static_cast<std::size_t>(indent);
            out << "[\n";
            for (std::size_t i = 0; i < array.count; ++i) {
                out << std::string(inner, ' ');
                write_indented(out, dumped(array.element(i), indent), inner);
                out << (i + 1 < array.count ? ",\n" : "\n");
            }
            out << std::string(depth, ' ') << ']';
        }
        from = at + quoted.size();
    }
    out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
    out << '\n';
}
