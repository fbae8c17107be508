/*
 * Exercises the helpers that write text files, images and folders, on real files in a temporary
 * folder. A typical test calls a helper, reads the result back and lists the folder, so that a
 * leftover temporary file shows up as an extra name. Text and folder failures are read from
 * captured standard error, image failures from the cause string. JPEG output is compared byte for
 * byte with cv::imencode.
 */
#include "common/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// Includes hidden names, so temporaries starting with a dot are seen. The order is unspecified;
// callers compare a single name or just the count.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The mask can be read only by setting it, so the second call puts it back. It belongs to the
// whole process: a file created by another thread between the two calls would get mask 0.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

mode_t permissions_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Keeps the permission bits and drops the file type bits.
    return st.st_mode & 0777;
}

bool is_folder(const std::string& path) { return std::filesystem::is_directory(path); }

}  // namespace

TEST(write_text_file, writes_the_whole_text_and_leaves_no_temporary_file) {
    temp_dir dir;
    const std::string path = dir.file("clip_shots.txt");
    ASSERT_TRUE(write_text_file(path, "1 40 10 19 28\n41 100 55 69 83\n"));
    EXPECT_EQ(read_file(path), "1 40 10 19 28\n41 100 55 69 83\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip_shots.txt"});
    // An empty text must still produce a file, hence the check for existence apart from the
    // content.
    ASSERT_TRUE(write_text_file(dir.file("empty.srt"), ""));
    EXPECT_TRUE(file_exists(dir.file("empty.srt")));
    EXPECT_EQ(read_file(dir.file("empty.srt")), "");
}

TEST(write_text_file, replaces_a_previous_file) {
    temp_dir dir;
    const std::string path = dir.file("clip_shots.txt");
    // Longer than the new text, so a write over the old bytes without cutting the file would leave
    // a tail.
    write_file(path, "a much longer previous content that must not survive\n");
    // An unusual mode, to show that the result does not take over the permissions of the file it
    // replaces. With a umask of 022 the expected mode is 0666 & ~022 = 0644.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(write_text_file(path, "1 2 1 1 1\n"));
    EXPECT_EQ(read_file(path), "1 2 1 1 1\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip_shots.txt"});
    EXPECT_EQ(permissions_of(path), 0666 & ~current_umask());
}

TEST(write_text_file, gets_the_permissions_of_a_plain_fopen) {
    temp_dir dir;
    const std::string path = dir.file("clip_shots.srt");
    ASSERT_TRUE(write_text_file(path, "1\n"));
    EXPECT_EQ(permissions_of(path), 0666 & ~current_umask());
}

TEST(write_text_file, reports_a_file_it_cannot_write) {
    temp_dir dir;
    struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing folder", dir.file("missing/clip_shots.txt")},
        {"a folder stands in the way", dir.file("taken")},
    };
    // A file cannot take the place of a folder, so this path must fail although its parent exists.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("taken")));
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_text_file(c.path, "1 2 1 1 1\n")) << c.name;
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_NE(reported.find(c.path), std::string::npos) << c.name << ": " << reported;
        EXPECT_EQ(reported.back(), '\n') << c.name;
        // The first line feed is also the last character, so the report is exactly one line.
        EXPECT_EQ(reported.find('\n'), reported.size() - 1) << c.name << ": one line";
    }
    // Neither failure may leave a temporary file or touch the folder in the way.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(is_folder(dir.file("taken")));
}

TEST(make_folder, creates_one_level_or_all_missing_parents) {
    temp_dir dir;
    struct {
        const char* name;
        std::string path;
        bool parents;
        bool made;
    } cases[] = {
        {"one level", dir.file("keys"), false, true},
        {"existing folder is used", dir.file("keys"), false, true},
        {"missing parent without parents", dir.file("a/b/keys"), false, false},
        {"missing parents with parents", dir.file("a/b/keys"), true, true},
        {"existing with parents", dir.file("a/b/keys"), true, true},
        {"trailing slash with parents", dir.file("c/d/"), true, true},
    };
    // The cases share one folder and depend on their order: the second finds "keys" made by the
    // first, and "a/b/keys" must fail without parents before a later case creates it.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(make_folder(c.path, c.parents), c.made) << c.name;
        const std::string reported = testing::internal::GetCapturedStderr();
        // Also checks that a refused call did not make the folder after all.
        EXPECT_EQ(is_folder(c.path), c.made) << c.name;
        if (c.made) {
            EXPECT_EQ(reported, "") << c.name;
        } else {
            EXPECT_NE(reported.find(c.path), std::string::npos) << c.name << ": " << reported;
        }
    }
}

// An existing folder is accepted, but an existing file of that name is not, with or without
// parents, nor is a file in the place of a parent.
TEST(make_folder, refuses_a_file_in_the_way) {
    temp_dir dir;
    write_file(dir.file("clip_Shot_Keyframes"), "not a folder");
    struct {
        const char* name;
        std::string path;
        bool parents;
    } cases[] = {
        {"the folder itself", dir.file("clip_Shot_Keyframes"), false},
        {"the folder itself with parents", dir.file("clip_Shot_Keyframes"), true},
        {"a parent", dir.file("clip_Shot_Keyframes/inner"), true},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(make_folder(c.path, c.parents)) << c.name;
        const std::string reported = testing::internal::GetCapturedStderr();
        // The report names the path that was asked for, even when it is a parent that blocks it.
        EXPECT_NE(reported.find(c.path), std::string::npos) << c.name << ": " << reported;
    }
    EXPECT_EQ(read_file(dir.file("clip_Shot_Keyframes")), "not a folder");
}

TEST(write_text_file, temporary_names_do_not_grow_with_the_final_name) {
    temp_dir dir;
    // The longest name the file system takes: a temporary name built from it would not fit.
    const std::string path = dir.file(std::string(251, 'v') + ".txt");
    // The name has 251 + 4 = 255 bytes, as does the image's below.
    ASSERT_TRUE(write_text_file(path, "1 2 1 1 1\n"));
    EXPECT_EQ(read_file(path), "1 2 1 1 1\n");
    const std::string image = dir.file(std::string(251, 'w') + ".jpg");
    std::string cause;
    ASSERT_TRUE(write_image(image, cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)), cause)) << cause;
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(write_text_file, removes_the_temporaries_of_dead_runs_only) {
    temp_dir dir;
    {
        // A run killed after it had written its temporary whole.
        lock_holder killed(dir.file(".vseg-Dead01"));
        // Without the lock the case would prove nothing, so the test stops here if it was not
        // taken.
        ASSERT_TRUE(killed.holding());
        write_file(dir.file(".vseg-Dead01"), "a complete result\n");
        // Once its holder is dead, nobody holds the lock, and the complete file is just a
        // leftover. Being whole does not save it.
        killed.kill();
    }
    write_file(dir.file(".vseg-dead02"), "");  // a run killed before it wrote anything
    // Its name has the same form as the dead ones; only the held lock tells them apart, so this
    // one must stay.
    lock_holder live(dir.file(".vseg-Live01"));
    ASSERT_TRUE(live.holding());
    // Names that only look like temporaries, and what no writer makes, stay.
    for (const char* name : {".vseg-short", ".vseg-longer1", ".vseg-a_b-c1", "vseg-abcdef"}) {
        // The removed names are ".vseg-" and six letters or digits. These have five characters,
        // seven, other signs among the six, or no leading dot.
        write_file(dir.file(name), "");
    }
    // This and the next two have names of the right form but are no regular files. Opening a pipe
    // for reading can block until a writer comes, and the link points to the live temporary.
    std::filesystem::create_directory(dir.file(".vseg-folder"));
    ASSERT_EQ(mkfifo(dir.file(".vseg-fifo01").c_str(), 0666), 0);
    ASSERT_EQ(symlink(".vseg-Live01", dir.file(".vseg-link01").c_str()), 0);

    // An ordinary write sets off the removal in its own folder.
    ASSERT_TRUE(write_text_file(dir.file("result.txt"), "1 2 3\n"));
    // The whole listing is compared: the two dead temporaries are gone, and nothing else is.
    EXPECT_EQ(files_in(dir.path()),
              (std::set<std::string>{"result.txt", ".vseg-Live01", ".vseg-short", ".vseg-longer1",
                                     ".vseg-a_b-c1", "vseg-abcdef", ".vseg-folder", ".vseg-fifo01",
                                     ".vseg-link01"}));
    EXPECT_EQ(read_file(dir.file("result.txt")), "1 2 3\n");
}

TEST(write_image, writes_what_the_encoder_gives_and_replaces_the_previous_image) {
    temp_dir dir;
    cv::Mat frame(48, 64, CV_8UC3);
    cv::randu(frame, 0, 255);
    const std::string path = dir.file("shot1_1.jpg");
    write_file(path, "a previous image");
    std::string cause;
    ASSERT_TRUE(write_image(path, frame, cause)) << cause;
    std::vector<uchar> expected;
    ASSERT_TRUE(cv::imencode(".jpg", frame, expected));
    // Equal to the encoder's full output, so nothing of the previous content remains.
    EXPECT_EQ(read_file(path), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(permissions_of(path), 0666 & ~current_umask());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shot1_1.jpg"});

    // A folder in the image's place stays, and no temporary file is left beside it.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("shot1_2.jpg")));
    EXPECT_FALSE(write_image(dir.file("shot1_2.jpg"), frame, cause));
    EXPECT_NE(cause, "");
    // The first image and the folder; a temporary file would be a third name.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// The bytes are OpenCV's own, on pictures of every kind the tool writes and at sizes that leave
// partial blocks; what cannot be a JPEG image fails with a cause.
TEST(encode_jpeg, gives_the_bytes_of_opencvs_encoder) {
    // Neither side is a multiple of 8 or 16: 241 = 15 * 16 + 1 and 322 = 20 * 16 + 2, so blocks at
    // both edges are partial.
    cv::Mat noise(241, 322, CV_8UC3);
    // The upper bound is exclusive, so 256 gives the full range of 0 to 255.
    cv::randu(noise, 0, 256);
    cv::Mat gradient(720, 1280, CV_8UC3);
    for (int y = 0; y < gradient.rows; ++y) {
        for (int x = 0; x < gradient.cols; ++x) {
            gradient.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x + y) % 256);
        }
    }
    cv::Mat grey(17, 9, CV_8UC1);
    cv::randu(grey, 0, 256);
    // The cut-out of gradient shares its memory: its rows are 303 bytes long but 3840 bytes apart,
    // so the encoder must go by the row step and not expect one continuous block.
    const cv::Mat pictures[] = {noise,
                                gradient,
                                gradient(cv::Rect(3, 5, 101, 77)),
                                grey,
                                cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 128, 255)),
                                cv::Mat(8, 16, CV_8UC3, cv::Scalar::all(0))};
    for (const cv::Mat& picture : pictures) {
        std::vector<uchar> expected;
        ASSERT_TRUE(cv::imencode(".jpg", picture, expected));
        std::vector<uchar> encoded;
        std::string cause;
        ASSERT_TRUE(encode_jpeg(picture, encoded, cause)) << cause;
        EXPECT_EQ(encoded, expected) << picture.size() << " " << picture.channels();
    }
    // Wider than JPEG allows: libjpeg itself refuses it.
    const cv::Mat refused[] = {cv::Mat(), cv::Mat(4, 4, CV_16UC3, cv::Scalar::all(0)),
                               cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(0)),
                               cv::Mat(1, 70000, CV_8UC3, cv::Scalar::all(0))};
    // The refused pictures are an empty one, one with 16-bit samples, one with four channels, and
    // one 70000 pixels wide, where JPEG stores a width in 16 bits. Each must return false with a
    // cause, not end the process.
    for (const cv::Mat& picture : refused) {
        std::vector<uchar> encoded;
        std::string cause;
        EXPECT_FALSE(encode_jpeg(picture, encoded, cause));
        EXPECT_NE(cause, "");
    }
}
