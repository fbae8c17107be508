// Names of every output, derived from the video path. Texts are byte strings; nothing here
// touches the file system.
#pragma once

#include <string>

// The path less the extension of its last component: everything before the last "." that stands
// after the first byte of the last component. A path without such a "." is returned whole, so
// results never land beside the video under a directory's name or as a bare suffix.
std::string cut_ext(std::string path);
std::string cut_ext2(std::string path);
std::string cut_ext3(std::string path);

// Turns ".", ",", " ", "=", "^", "&" and ";" into "_" wherever they stand within the first 1000
// bytes; later bytes and every other character pass unchanged.
std::string change_name(std::string path);

// Decimal digits of a non-negative value; any negative value gives
// "Trouble converting number to string.".
std::string int_to_str(int value);
std::string int_to_str2(int value);

// The shot keyframe folder of a video: change_name of the file-name part of the base name only,
// with "_Shot_Keyframes" appended, beside the video or under kf_path when that is not empty.
std::string shot_keyframe_folder(const std::string& video_path, const std::string& kf_path);
