#include "shots/check_for_movement.h"

void check_for_movement(std::vector<gradual_profile>&, const std::vector<cut_record>&, int,
                        std::string, bool, float, float, int) {}
