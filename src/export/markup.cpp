/*
 * Makes arbitrary bytes fit for markup and URLs. Escaping and repairing are separate steps:
 * escape_markup does not look at the encoding and valid_text leaves markup characters alone, so
 * text of unknown origin needs both. file_url builds on percent_encoded and needs neither.
 */
#include "export/markup.h"

#include <filesystem>
#include <system_error>

// A single pass over the input, so the ampersands it adds are not escaped again; calling it twice
// on the same text would do that. Bytes of multi-byte characters pass through unchanged.
std::string escape_markup(const std::string& text, bool quotes) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += quotes ? "&quot;" : "\"";
                break;
            case '\'':
                escaped += quotes ? "&#39;" : "'";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string percent_encoded(const std::string& bytes, bool keep_slashes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes) {
        // As a signed char, a byte above 0x7F would be negative and index outside the hex table. A
        // space, 0x20, becomes %20.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || (keep_slashes && byte == '/');
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

std::string valid_text(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string valid;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            // Tab and line feed survive; a carriage return counts as a control and is replaced.
            const bool control = (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
            valid += control ? std::string(replacement) : std::string(1, text[i]);
            ++i;
            continue;
        }
        // A length of 0 marks a byte that cannot start a character: a continuation byte, 0xC0 and
        // 0xC1, which begin only overlong forms, and everything above 0xF4.
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool good = length > 0 && i + length <= text.size();
        unsigned long code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; good && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either, and C1
        // controls are controls too.
        good = good && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
               !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF &&
               !(code >= 0x80 && code < 0xA0);
        if (good) {
            valid.append(text, i, length);
            i += length;
        } else {
            valid += replacement;
            // Only one byte is given up, so a good character after a broken sequence is kept: E2
            // 82 41 becomes two replacements and then 'A'.
            ++i;
        }
    }
    return valid;
}

std::string file_url(const std::string& path) {
    std::error_code error;
    // The error code form does not throw; on failure the path is used as given. Normalizing works
    // on the text alone, so symbolic links are not resolved.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string full = error ? path : absolute.lexically_normal().string();
    return "file://" + percent_encoded(full, true);
}
