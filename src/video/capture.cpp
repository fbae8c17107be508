#include "video/capture.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "common/console.h"

namespace {

using open_function = capture_backend* (*)(const char*);

// Loaded once per process; where it cannot be, every capture stays closed.
open_function module_open() {
    static open_function open = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        // $ORIGIN is the folder of the program or the Python module that holds this code: the
        // module lies beside it in the build folder and in the Python package, and in its own
        // folder once the tools are installed. Never a search path, which a working folder or
        // the environment could put another file in.
        const std::string places[] = {"$ORIGIN/", "$ORIGIN/" VSEG_INSTALLED_MODULE_DIR "/"};
        std::string cause;
        for (const std::string& place : places) {
            void* module = dlopen((place + capture_module).c_str(), RTLD_NOW | RTLD_LOCAL);
            if (module == nullptr) {
                cause += (cause.empty() ? "" : "; ") + std::string(dlerror());
                continue;
            }
            open = reinterpret_cast<open_function>(dlsym(module, capture_entry_point));
            if (open == nullptr) {
                cause = dlerror();
            }
            break;
        }
        if (open == nullptr) {
            print_error("cannot load OpenCV's capture: " + cause);
        }
    });
    return open;
}

}  // namespace

video_capture::video_capture(const std::string& path) {
    if (const open_function open = module_open()) {
        backend_.reset(open(path.c_str()));
    }
}
