#include "export/formats.h"

std::string csv_text(const export_results&) { return ""; }
std::string json_text(const export_results&) { return ""; }
