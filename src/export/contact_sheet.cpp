#include "export/formats.h"

bool write_contact_sheet(const export_results&, const std::string&) { return true; }
