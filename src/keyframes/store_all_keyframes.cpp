#include "keyframes/store_all_keyframes.h"

bool store_all_keyframes(std::string, const std::vector<shot_record>&, int, std::string, bool&) {
    return false;
}
