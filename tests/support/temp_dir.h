// A fresh folder per test, removed with everything in it when the object goes.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class temp_dir {
   public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

// The whole content of a file ("" when it cannot be read) and whether it exists.
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The first `bytes` of a file written to another, as a copy stopped short leaves it.
void copy_first_bytes(const std::string& from, const std::string& to, std::uintmax_t bytes);

// The names in a folder (none when it cannot be read).
std::set<std::string> files_in(const std::string& folder);
