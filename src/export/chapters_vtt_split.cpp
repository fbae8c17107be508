#include "export/formats.h"

std::string chapters_text(const export_results&, bool) { return ""; }
std::string vtt_text(const export_results&, bool) { return ""; }
bool split_video(const export_results&, const std::string&, bool, bool) { return true; }
