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
