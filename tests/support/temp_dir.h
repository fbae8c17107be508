// A fresh folder per test, removed with everything in it when the object goes.
#pragma once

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

// The names in a folder (none when it cannot be read).
std::set<std::string> files_in(const std::string& folder);
