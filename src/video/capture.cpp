#include "video/capture.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "common/console.h"

namespace {

using open_function = capture_backend* (*)(const char*);

// The folder, ending in "/", of the program or the Python module that holds this code; "" when
// it cannot be told.
std::string own_folder() {
    Dl_info info;
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&own_folder), &info, reinterpret_cast<void**>(&object),
                RTLD_DL_LINKMAP) == 0 ||
        object == nullptr) {
        return "";
    }
    std::string path = object->l_name;
    if (path.empty()) {
        // The program itself, which the loader knows by no name of its own.
        char name[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", name, sizeof name);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) {
            return "";
        }
        path.assign(name, static_cast<std::size_t>(length));
    }
    return path.substr(0, path.rfind('/') + 1);
}

// The module's entry point, from the first place that holds the module: beside the program or
// the Python module (in the build folder and in the Python package), or in its own folder once
// the tools are installed. Never by a search path, where a working folder or the environment
// could put another file. nullptr, with the cause, when none does.
open_function load_module(std::string& cause) {
    const std::string folder = own_folder();
    if (folder.empty()) {
        cause = "the program's folder is unknown";
        return nullptr;
    }
    for (const std::string& place : {folder, folder + VSEG_INSTALLED_MODULE_DIR "/"}) {
        void* module = dlopen((place + capture_module).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            cause += (cause.empty() ? "" : "; ") + std::string(dlerror());
            continue;
        }
        const auto open = reinterpret_cast<open_function>(dlsym(module, capture_entry_point));
        if (open == nullptr) {
            cause = dlerror();
        }
        return open;
    }
    return nullptr;
}

// Loaded once per process; where it cannot be, every capture stays closed.
open_function module_open() {
    static const open_function open = [] {
        std::string cause;
        const open_function loaded = load_module(cause);
        if (loaded == nullptr) {
            print_error("cannot load OpenCV's capture: " + cause);
        }
        return loaded;
    }();
    return open;
}

}  // namespace

video_capture::video_capture(const std::string& path) {
    if (const open_function open = module_open()) {
        backend_.reset(open(path.c_str()));
    }
}
