#include "keyframes/store_keyframes.h"

bool store_keyframes(frame_reader&, int, std::string, int, int) { return true; }
