#include "export/markup.h"

std::string escape_markup(const std::string& text, bool quotes) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += quotes ? "&quot;" : "\""; break;
            case '\'': escaped += quotes ? "&#39;" : "'"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string percent_encoded(const std::string& bytes, bool keep_slashes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : bytes) {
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
