#include "shots/shot_files.h"

std::string shots_list_text(const std::vector<shot_record>&, int, bool, bool) { return {}; }
std::string shots_subtitle_text(const std::vector<shot_record>&, int, float) { return {}; }
bool write_shot_files(const std::vector<shot_record>&, int, float, const std::string&, bool,
                      bool) {
    return true;
}
