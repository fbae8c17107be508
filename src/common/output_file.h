// Result files and folders. A file is written whole into an unnamed file of its own folder, which
// is linked under a short temporary name (.vseg- and six letters) and renamed into place only
// when complete (where the system has no unnamed files, it is written under the temporary name),
// so an interrupted run never leaves a truncated file where a good one stood. A kill can leave a
// temporary file, in the instant between link and rename; the first write of a later run into
// the folder removes it, and never a temporary that a live run still writes. Every failure is
// named in one line on standard error.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

// Writes the whole text to path; the file ends with the permissions a plain fopen would give it.
// Returns false, after one line on standard error, when the file cannot be written.
bool write_text_file(const std::string& path, const std::string& text);

// Writes the file as write_text_file does, its content produced into the stream in parts, so
// that a large file is never held whole; produce returns false to abandon the file.
bool write_file_in_parts(const std::string& path,
                         const std::function<bool(std::ostream&)>& produce);

// Creates the folder, and with parents also every missing folder above it; an existing folder is
// used as it is. Returns false, after one line on standard error, when it cannot be made.
bool make_folder(const std::string& path, bool parents);

// Writes a frame (8-bit, one or three channels) as a JPEG image, encoded in memory as
// encode_jpeg does and then written like a text file. Returns false with the cause in one line
// when it cannot be written; nothing is printed.
bool write_image(const std::string& path, const cv::Mat& frame, std::string& cause);

// The two halves of write_image: the encoding, byte for byte as cv::imencode(".jpg") gives it
// with its default settings, and the writing of what it gave.
bool encode_jpeg(const cv::Mat& frame, std::vector<uchar>& encoded, std::string& cause);
bool write_encoded_image(const std::string& path,
                         const std::vector<uchar>& encoded,
                         std::string& cause);

// Reports that an image could not be written (the caller reports once per folder).
void report_image_failure(const std::string& image_path, const std::string& cause);
