#include "export/formats.h"

std::string edl_text(const export_results&, const export_settings&) { return ""; }
std::string otio_text(const export_results&, const export_settings&) { return ""; }
