/*
 * Pins down how output names are derived from a video's path: the extension is cut, awkward
 * characters become underscores, and a suffix is added for the keyframe folder. Each test runs a
 * table of inputs through the functions and compares the text exactly. Functions that come in
 * several variants are held to the same table, so they must agree.
 */
#include "common/naming.h"

#include <gtest/gtest.h>

// A dot counts only after the last slash, and not as the first character there: "/d.x/clip.mp4"
// loses ".mp4", while "/a/.hidden" stays whole.
TEST(cut_ext, cuts_only_inside_the_last_component) {
    struct {
        const char* name;
        const char* path;
        const char* expected;
    } cases[] = {
        {"extension", "video.mp4", "video"},
        {"two dots", "/data/clip.part2.avi", "/data/clip.part2"},
        {"leading dot slash", "./clip.mp4", "./clip"},
        {"dot only in a directory", "/data/my.clips/video", "/data/my.clips/video"},
        {"no dot", "video", "video"},
        {"hidden file", ".mp4", ".mp4"},
        {"parent directory", "../v", "../v"},
        {"hidden file in a folder", "/a/.hidden", "/a/.hidden"},
        {"dotted directory and extension", "/d.x/clip.mp4", "/d.x/clip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_ext(c.path), c.expected) << c.name;
        EXPECT_EQ(cut_ext2(c.path), c.expected) << c.name;
        EXPECT_EQ(cut_ext3(c.path), c.expected) << c.name;
    }
}

// The seven are blank, ampersand, semicolon, equals sign, caret, comma and dot. Slashes, colons
// and backslashes stay.
TEST(change_name, replaces_seven_characters_within_the_first_thousand_bytes) {
    struct {
        const char* name;
        const char* path;
        const char* expected;
    } cases[] = {
        {"blank", "/home/u/my clip", "/home/u/my_clip"},
        {"all seven", "a&b;c=d^e,f.g", "a_b_c_d_e_f_g"},
        {"leading dot", "./x", "_/x"},
        {"others untouched", "x:\\y/z-w", "x:\\y/z-w"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(change_name(c.path), c.expected) << c.name;
    }
    std::string long_text(1200, 'a');
    // Index 999 is the thousandth byte and is still replaced; index 1000 lies just past the limit
    // and keeps its blank. The length does not change.
    long_text[999] = ' ';
    long_text[1000] = ' ';
    const std::string changed = change_name(long_text);
    EXPECT_EQ(changed[999], '_');
    EXPECT_EQ(changed[1000], ' ');
    EXPECT_EQ(changed.size(), 1200u);
}

// Any negative value gives the trouble text. The smallest int is written as -2147483647 - 1
// because 2147483648 does not fit an int.
TEST(int_to_str, decimal_digits_or_the_trouble_text) {
    struct {
        int value;
        const char* expected;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {2147483647, "2147483647"},
        {-1, "Trouble converting number to string."},
        {-10, "Trouble converting number to string."},
        {-2147483647 - 1, "Trouble converting number to string."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(int_to_str(c.value), c.expected) << c.value;
        EXPECT_EQ(int_to_str2(c.value), c.expected) << c.value;
    }
}

// The extension goes first, then the name is changed: "/d.x/a b.c.mp4" becomes "a b.c", then
// "a_b_c", while the dot in "/d.x" stays. A keyframe path is put in front with a slash, so an
// absolute video path gives a double slash.
TEST(shot_keyframe_folder, renames_the_file_name_part_only) {
    struct {
        const char* name;
        const char* video;
        const char* kf_path;
        const char* expected;
    } cases[] = {
        {"absolute", "/v/clip.mp4", "", "/v/clip_Shot_Keyframes"},
        {"relative under a path", "clip.mp4", "out", "out/clip_Shot_Keyframes"},
        {"absolute under a path", "/v/clip.mp4", "/out", "/out//v/clip_Shot_Keyframes"},
        {"leading dot slash", "./clip.mp4", "", "./clip_Shot_Keyframes"},
        {"blank in the name", "/videos/my clip.mp4", "", "/videos/my_clip_Shot_Keyframes"},
        {"dotted directory", "/d.x/a b.c.mp4", "", "/d.x/a_b_c_Shot_Keyframes"},
        {"no extension", "clip", "", "clip_Shot_Keyframes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shot_keyframe_folder(c.video, c.kf_path), c.expected) << c.name;
    }
}
