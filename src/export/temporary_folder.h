// A hidden folder `.vseg-XXXXXX` inside an output folder, where a format's files are made before
// they are put in place. It goes with everything in it when the object goes, and also when the
// process is killed outright: a watcher process that outlives a killed exporter removes it.
#pragma once

#include <string>
#include <vector>

class temporary_folder {
   public:
    explicit temporary_folder(const std::string& folder);
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    bool made() const { return !path_.empty(); }
    int error() const { return error_; }  // errno when not made
    const std::string& path() const { return path_; }

    // The folder no longer needs removing: its content was moved elsewhere and it is gone.
    void release();

   private:
    std::string path_;
    int error_ = 0;
};

// Removes the file or the folder with everything in it; false when something stays.
bool remove_tree(const std::string& path);

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(const std::string& folder);
