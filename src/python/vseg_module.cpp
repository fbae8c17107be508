// The Python module's native part, vseg._vseg: the command line's run sequence and the
// exporter's reader, with the results as Python objects. The calling thread keeps the
// interpreter (signals, progress callbacks) while a thread of its own runs the analysis without
// the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <opencv2/core/utils/logger.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/run_sequence.h"
#include "common/run_stop.h"
#include "export/formats.h"
#include "export/results.h"
#include "export/timecode.h"

namespace py = pybind11;

namespace {

// The longest the calling thread sleeps between looks at Python's signals; a report or the end of
// the run wakes it sooner. A longer interval makes Ctrl-C slower to act while a stage reports
// nothing.
constexpr auto watch_interval = std::chrono::milliseconds(50);
constexpr int similarity_columns = 5;
// similarity_array copies the vector's bytes straight into the array, which is right only while
// the struct is exactly this many floats without padding. The check covers the size alone, not the
// order of the fields.
static_assert(sizeof(frame_similarity) == similarity_columns * sizeof(float),
              "frame_similarity is five floats, one row of the array");

// The exception classes, made at import and kept for the life of the interpreter.
struct error_classes {
    // Plain handles neither take nor drop a reference, so the end of the process does not touch
    // Python objects through this static. The module's init releases one owned reference into
    // each, which keeps the classes alive.
    py::handle error;
    py::handle video;
    py::handle output;
    py::handle results;
};
error_classes errors;

// The caller must hold the GIL. The error is set first because error_already_set takes the pending
// Python error as it is constructed; pybind11 gives it back to the interpreter when the exception
// leaves the bound function.
[[noreturn]] void raise(py::handle type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

// The results beside the video, read back with the exporter's reader; the one place the module
// reads them. Without the scene stage a scene list beside the video is an earlier run's, so it
// is left out.
export_results read_back(const std::string& video_path, bool with_scenes) {
    return read_results(video_path, /*stamps=*/true, with_scenes);
}

// The same without the GIL, its failures raised as the module's errors.
export_results read_back_released(const std::string& video_path, bool with_scenes) {
    // The messages leave the block below as plain strings, because a Python error can be set only
    // with the GIL held, and that comes back when the block ends. Other exceptions pass through
    // unchanged, with the GIL retaken as the stack unwinds.
    std::string results_failure;
    std::string video_failure;
    {
        py::gil_scoped_release no_gil;
        try {
            return read_back(video_path, with_scenes);
        } catch (const results_error& e) {
            results_failure = e.what();
        } catch (const video_error& e) {
            video_failure = video_path + ": " + e.what();
        }
    }
    // Reached only after one of the catches, since a good read returns from inside the block. An
    // empty results_failure therefore means that the video was the cause.
    raise(results_failure.empty() ? errors.video : errors.results,
          results_failure.empty() ? video_failure : results_failure);
}

// A Fraction keeps a rate such as 30000/1001 exact, where a float would round it. It also reduces:
// 50/2 comes out as 25.
py::object fraction(const frame_rate& rate) {
    return py::module_::import("fractions").attr("Fraction")(rate.num, rate.den);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a transition is added. A shot closed by the video's end and one without a known type both
// give None.
py::object transition_of(transition type) {
    switch (type) {
        case transition::cut:
        case transition::dissolve:
        case transition::wipe:
            return py::str(transition_name(type));
        case transition::end:
        case transition::unknown:
            break;
    }
    return py::none();
}

// The times of frames first..last (from 1, both included) as the exports count them: from the
// start of frame first to the end of frame last.
struct span {
    double start;
    double end;
    std::string start_timecode;
    std::string end_timecode;
};

// Frame numbers count from 1 and times from 0, so frame f runs from seconds_at(f - 1) to
// seconds_at(f). At 25 fps, frames 26 to 50 give 1.0 to 2.0 seconds and 00:00:01:00 to
// 00:00:02:00. The end is thus the start of the following frame, and neighbouring shots meet
// without a gap.
span span_of(int first, int last, const video_facts& video) {
    return {video.seconds_at(first - 1), video.seconds_at(last),
            smpte_timecode(first - 1, video.rate), smpte_timecode(last, video.rate)};
}

// A copy of the facts, filled by the video property of Result in this order of members; a member
// added or moved here must be matched there.
struct py_video {
    std::string path;
    std::string name;
    frame_rate rate;
    int frame_count;
    int width;
    int height;
    double duration;  // seconds, to the end of the last frame
};

struct py_shot {
    shot_entry entry;
    // Copied from the results because a shot handed to Python stands alone. It tells whether
    // entry.scene means anything; without a scene list Python sees None instead.
    bool has_scenes;
    span times;
};

struct py_scene {
    scene_entry entry;
    span times;
};

// It owns a Python object, so creating, copying and destroying it needs the GIL. That is why the
// readers release the GIL only around the file reading and fill this struct afterwards.
struct py_result {
    export_results results;
    // Stays None for read(), which has only the files to go by; analyse() replaces it with the
    // array.
    py::object similarity = py::none();

    // Builds a new list on every call, so changing the list in Python leaves the result alone. A
    // Python loop that indexes result.shots[i] rebuilds the whole list each time round; take it
    // once.
    std::vector<py_shot> shots() const {
        std::vector<py_shot> shots;
        for (const shot_entry& shot : results.shots) {
            shots.push_back(
                {shot, results.has_scenes, span_of(shot.first, shot.last, results.video)});
        }
        return shots;
    }
    std::vector<py_scene> scenes() const {
        std::vector<py_scene> scenes;
        for (const scene_entry& scene : results.scenes) {
            scenes.push_back({scene, span_of(scene.first, scene.last, results.video)});
        }
        return scenes;
    }
};

// pandas is imported here and not with the module, so everything else works without it.
py::object to_dataframe(const py_result& result) {
    py::module_ pandas;
    try {
        pandas = py::module_::import("pandas");
    } catch (py::error_already_set& e) {
        // Only a failed import gets the friendlier message; matches() also accepts subclasses such
        // as ModuleNotFoundError. Anything else pandas raises while loading goes on unchanged.
        if (!e.matches(PyExc_ImportError)) {
            throw;
        }
        PyErr_SetString(PyExc_ImportError,
                        "Result.to_dataframe() needs pandas, which is not installed "
                        "(Debian: apt-get install python3-pandas)");
        throw py::error_already_set();
    }
    // One list per column. Each shot must append to all of them, with None where a value is
    // absent, because DataFrame refuses columns of different lengths.
    py::list shot, scene, first, last, start, end, start_timecode, end_timecode, transition_column,
        keyframe_1, keyframe_2, keyframe_3;
    for (const py_shot& s : result.shots()) {
        shot.append(s.entry.number);
        // Both branches are made py::object because the conditional operator needs one common
        // type.
        scene.append(s.has_scenes ? py::object(py::int_(s.entry.scene)) : py::object(py::none()));
        first.append(s.entry.first);
        last.append(s.entry.last);
        start.append(s.times.start);
        end.append(s.times.end);
        start_timecode.append(s.times.start_timecode);
        end_timecode.append(s.times.end_timecode);
        transition_column.append(transition_of(s.entry.ends_with));
        keyframe_1.append(s.entry.keyframes[0]);
        keyframe_2.append(s.entry.keyframes[1]);
        keyframe_3.append(s.entry.keyframes[2]);
    }
    // The dict keeps the order of insertion, and that becomes the order of the columns. Without
    // shots the lists are empty but the columns are still there.
    py::dict columns;
    columns["shot"] = shot;
    columns["scene"] = scene;
    columns["first"] = first;
    columns["last"] = last;
    columns["start"] = start;
    columns["end"] = end;
    columns["start_timecode"] = start_timecode;
    columns["end_timecode"] = end_timecode;
    columns["transition"] = transition_column;
    columns["keyframe_1"] = keyframe_1;
    columns["keyframe_2"] = keyframe_2;
    columns["keyframe_3"] = keyframe_3;
    return pandas.attr("DataFrame")(columns);
}

// os.fsdecode takes str, bytes and os.PathLike objects alike and raises TypeError for the rest, so
// pathlib paths work and a wrong argument fails before any file is opened.
std::string path_text(const py::object& path) {
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// OpenCV's own warnings stay off the console while runs go on, as in vseg; the level the process
// had comes back after the last of them.
class opencv_quiet {
   public:
    // Runs can overlap, since the analysis releases the GIL. Only the first guard saves the level;
    // a second one saving too would record SILENT and later restore that. With A and B the count
    // goes 0, 1, 2; A's end leaves 1 and the silence, B's end leaves 0 and brings the level back.
    opencv_quiet() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (active()++ == 0) {
            // setLogLevel returns the level it replaces, so saving and silencing are one step.
            saved() = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        }
    }
    ~opencv_quiet() {
        const std::lock_guard<std::mutex> lock(mutex());
        if (--active() == 0) {
            cv::utils::logging::setLogLevel(saved());
        }
    }
    // A copy would lower the count on destruction without having raised it, and so restore the
    // level while a run is still going.
    opencv_quiet(const opencv_quiet&) = delete;
    opencv_quiet& operator=(const opencv_quiet&) = delete;

   private:
    // Guards both the count and the saved level, and is held across setLogLevel so that a guard
    // starting as another ends cannot mix up the two steps.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& active() {
        static int n = 0;
        return n;
    }
    static cv::utils::logging::LogLevel& saved() {
        // The starting value is never restored: a destructor reads the level only after a
        // constructor has stored the real one.
        static cv::utils::logging::LogLevel level = cv::utils::logging::LOG_LEVEL_INFO;
        return level;
    }
};

struct progress_report {
    // An owned copy, because the listener is handed a bare pointer and the text is read later on
    // another thread.
    std::string stage;
    long long done;
    long long total;
};

// What the analysis thread and the calling thread share.
struct run_state {
    // Guards finished, status, escaped, reports and failures while the thread runs. After the join
    // the calling thread reads what is left without it.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    int status = 0;
    std::exception_ptr escaped;  // run_stopped, or what the run sequence could not name
    std::deque<progress_report> reports;
    std::vector<std::pair<failure_kind, std::string>> failures;
    // Not under the mutex: the run gets its address through the hooks, and the calling thread must
    // not look at it before the join.
    std::vector<frame_similarity> similarity;
    // Atomic because the calling thread sets it without the mutex while the run may be reading it.
    // It is a request: the thread goes on until the run notices it.
    std::atomic<bool> stop{false};
};

// The analysis thread, stopped and joined however the call ends.
class analysis_thread {
   public:
    // The hooks and the thread use a raw pointer into the state. It stays valid because state_
    // holds a reference and the thread is joined before the members are destroyed.
    analysis_thread(std::shared_ptr<run_state> state,
                    std::string video_path,
                    vseg_options options,
                    bool progress_callback,
                    bool progress_line)
        : state_(std::move(state)) {
        run_hooks hooks;
        hooks.similarity = &state_->similarity;
        hooks.stop = &state_->stop;
        run_state* shared = state_.get();
        // The status lines are the command line's console; a module says nothing on it.
        hooks.console.status = [](const char*) {};
        // Failures are kept in order of arrival: analyse() takes the exception class from the
        // first and the text from all of them.
        hooks.console.failure = [shared](failure_kind kind, const std::string& message) {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->failures.emplace_back(kind, message);
        };
        if (progress_callback) {
            // Called without the GIL, so it must not touch Python. It only queues the report; the
            // calling thread passes it to the callback.
            hooks.progress.listener = [shared](const char* stage, long long done, long long total) {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                // Reports the caller has not taken yet give way to a later one of their stage.
                if (!shared->reports.empty() && shared->reports.back().stage == stage &&
                    shared->reports.back().done != 0) {
                    // Merging keeps a slow callback from letting the queue grow, while a report
                    // with done 0 is kept so that the callback sees a stage begin. Reports 0, 10
                    // and 20 of 100 arriving between two looks leave two entries, 0 and 20: the 10
                    // follows a zero and is added, the 20 overwrites it.
                    shared->reports.back().done = done;
                } else {
                    shared->reports.push_back({stage, done, total});
                }
                // Wakes the calling thread at once instead of at the end of its interval.
                shared->changed.notify_all();
            };
        } else {
            hooks.progress.line = progress_line;
        }
        // Started last, when every hook is in place. Moving the hooks into the lambda is harmless
        // because their pointers lead to the shared state and not to the hooks themselves.
        thread_ = std::thread([shared, video_path = std::move(video_path),
                               options = std::move(options), hooks = std::move(hooks)] {
            // Keeps the failure value if the run throws, so a run that did not return cannot look
            // like a success.
            int status = run_failure_status;
            std::exception_ptr escaped;
            try {
                status = run_sequence(video_path, options, hooks);
            } catch (...) {
                // An exception that left the thread's function would end the process through
                // std::terminate. Kept here, it can be rethrown on the calling thread.
                escaped = std::current_exception();
            }
            // The outcome and the finished flag change under one lock, so whoever sees finished
            // also sees the status and the exception that belong to it.
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->status = status;
            shared->escaped = escaped;
            shared->finished = true;
            shared->changed.notify_all();
        });
    }
    // Does its work only when join() was not reached, that is when an exception left the loop in
    // analyse(). The stop request comes before the join; the other way round the wait would last
    // for the whole run.
    ~analysis_thread() {
        if (thread_.joinable()) {
            state_->stop = true;
            // Must be entered with the GIL held. Releasing it lets other Python threads go on
            // while the run winds down.
            py::gil_scoped_release no_gil;
            thread_.join();
        }
    }
    analysis_thread(const analysis_thread&) = delete;
    analysis_thread& operator=(const analysis_thread&) = delete;

    // To be called once. Afterwards the thread is no longer joinable, so the destructor has
    // nothing to stop.
    void join() {
        py::gil_scoped_release no_gil;
        thread_.join();
    }

   private:
    std::shared_ptr<run_state> state_;
    std::thread thread_;
};

// Copies the values into memory the array owns, so the array does not depend on the run's state.
py::object similarity_array(const std::vector<frame_similarity>& similarity) {
    py::array_t<float> array({static_cast<py::ssize_t>(similarity.size()),
                              static_cast<py::ssize_t>(similarity_columns)});
    // An empty vector may have a null data pointer, which memcpy does not allow even for zero
    // bytes. The result is then an array of shape (0, 5).
    if (!similarity.empty()) {
        std::memcpy(array.mutable_data(), similarity.data(),
                    similarity.size() * sizeof(frame_similarity));
    }
    return std::move(array);
}

// Starts the thread, then alternates between waiting without the GIL and serving callbacks and
// signals with it. Once the thread is joined, an error from Python comes first, then an exception
// that escaped the run, then a failing status; only after these are the written files read back as
// the result.
py_result analyse(const py::object& video,
                  bool trans_type,
                  bool scenes,
                  bool kf_shot,
                  bool kf_scene,
                  int kf_num,
                  const py::object& kf_path,
                  const py::object& progress) {
    const std::string video_path = path_text(video);
    vseg_options options;
    options.trans_type = trans_type;
    options.shots = !scenes;
    options.kf_shot = kf_shot;
    options.kf_scene = kf_scene;
    options.kf_num = kf_num;
    options.kf_path = kf_path.is_none() ? "" : path_text(kf_path);
    const bool callback = !progress.is_none() && PyCallable_Check(progress.ptr()) != 0;
    // Compares with the True object itself, so 1 is not taken for True: it is not callable either
    // and ends in the TypeError below, before the analysis has started.
    const bool line = progress.ptr() == Py_True;
    if (!callback && !line && !progress.is_none() && progress.ptr() != Py_False) {
        throw py::type_error("progress must be None, True or a callable (stage, done, total)");
    }

    // Declared outside the thread's block, so it outlives the thread and also covers the reading
    // back at the end.
    const opencv_quiet quiet;
    auto state = std::make_shared<run_state>();
    // Held back, not thrown at once, so that the run can stop in good order before the error
    // leaves.
    std::optional<py::error_already_set> raised;  // Ctrl-C, or what the callback raised
    {
        analysis_thread analysis(state, video_path, options, callback, line);
        for (bool finished = false; !finished;) {
            std::deque<progress_report> reports;
            {
                // The GIL is released before the mutex is taken and, as locals end in reverse
                // order, retaken only after the mutex is free. With the two declarations swapped
                // this thread would wait for the GIL while holding the mutex, and the run's
                // reports would stall behind it.
                py::gil_scoped_release no_gil;
                std::unique_lock<std::mutex> lock(state->mutex);
                // The predicate sorts out spurious wake-ups; a plain timeout also goes on, with an
                // empty queue, so that signals are checked in quiet stretches.
                state->changed.wait_for(lock, watch_interval,
                                        [&] { return state->finished || !state->reports.empty(); });
                reports.swap(state->reports);
                // Read under the same lock as the swap, so the last pass still delivers the
                // reports queued before the run ended.
                finished = state->finished;
            }
            // After the first error the loop only waits for the end and drops reports. Calling
            // back or checking signals again could replace the error the caller is to see.
            if (raised) {
                continue;
            }
            try {
                // Works on the swapped-out queue with the mutex free, so a slow callback does not
                // hold up the analysis.
                for (const progress_report& report : reports) {
                    progress(report.stage, report.done, report.total);
                }
                // Runs pending Python signal handlers, which Python does on the main thread only;
                // elsewhere it returns 0. A non-zero result means that a handler raised,
                // KeyboardInterrupt in the case of Ctrl-C.
                if (PyErr_CheckSignals() != 0) {
                    throw py::error_already_set();
                }
            } catch (py::error_already_set& e) {
                raised = std::move(e);
                // The loop goes on from here until the thread reports its end. An exception of
                // another type is not caught and leaves the block, where the destructor stops and
                // joins.
                state->stop = true;
            }
        }
        // finished is set shortly before the thread really ends. The join closes that gap and
        // makes the unlocked reads of the state below sound.
        analysis.join();
    }
    // Comes before the escaped exception, because stopping the run may itself end it with
    // run_stopped, and the caller should see what caused the stop. It is thrown even if the run
    // completed in the meantime.
    if (raised) {
        throw std::move(*raised);
    }
    if (state->escaped) {
        std::rethrow_exception(state->escaped);
    }
    if (state->status != 0) {
        std::string message;
        for (const auto& failure : state->failures) {
            // Joins the messages with line breaks and none at the end: two failures "a" and "b"
            // give "a", a line break, "b".
            message += (message.empty() ? "" : "\n") + failure.second;
        }
        // With several failures the first one picks the class. A failing status without any
        // message becomes a plain Error with the text made from the path.
        const failure_kind kind =
            state->failures.empty() ? failure_kind::other : state->failures.front().first;
        raise(kind == failure_kind::video    ? errors.video
              : kind == failure_kind::output ? errors.output
                                             : errors.error,
              message.empty() ? video_path + ": the analysis failed" : message);
    }
    py_result result;
    // The shots and scenes come from the files just written, not from the run's memory, so they
    // pass the same reader and checks as in read().
    result.results = read_back_released(video_path, scenes);
    result.similarity = similarity_array(state->similarity);
    return result;
}

py_result read_video_results(const py::object& video) {
    const std::string video_path = path_text(video);
    const opencv_quiet quiet;
    py_result result;
    // Asks for scenes because there is no run whose options could rule a scene list out;
    // has_scenes then says whether the shots have scene numbers.
    result.results = read_back_released(video_path, /*with_scenes=*/true);
    return result;
}

// Python's own repr of the transition supplies the quotes, so a shot shows transition='cut' and
// one without a type transition=None.
std::string shot_repr(const py_shot& s) {
    const py::object type = transition_of(s.entry.ends_with);
    return "Shot(number=" + std::to_string(s.entry.number) +
           ", first=" + std::to_string(s.entry.first) + ", last=" + std::to_string(s.entry.last) +
           ", transition=" + py::repr(type).cast<std::string>() + ")";
}

std::string scene_repr(const py_scene& s) {
    return "Scene(number=" + std::to_string(s.entry.number) +
           ", first_shot=" + std::to_string(s.entry.first_shot) +
           ", last_shot=" + std::to_string(s.entry.last_shot) +
           ", first=" + std::to_string(s.entry.first) + ", last=" + std::to_string(s.entry.last) +
           ")";
}

// The class is named under vseg although it is stored on the native module, so tracebacks show the
// public package. The new reference is taken over by cls, the module's attribute holds one of its
// own, and the returned one belongs to the caller.
py::object make_error(py::module_& m, const char* name, const char* doc, py::handle base) {
    const std::string qualified = std::string("vseg.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
    // A null means that Python has already set an error, which error_already_set picks up.
    if (type == nullptr) {
        throw py::error_already_set();
    }
    py::object cls = py::reinterpret_steal<py::object>(type);
    m.attr(name) = cls;
    return cls;
}

}  // namespace

PYBIND11_MODULE(_vseg, m) {
    m.doc() = "The native part of the vseg module; import vseg instead.";

    // Must be made first: the other three take it as their base, so "except vseg.Error" catches
    // them all. release() gives up the owned reference without dropping it.
    errors.error =
        make_error(m, "Error",
                   "A vseg run or read failed. The message is the cause line the command line "
                   "prints after 'vseg: ' (one line per failure).",
                   PyExc_Exception)
            .release();
    errors.video = make_error(m, "VideoError",
                              "The video cannot be read: missing, not a regular file, not a video "
                              "the decoder can open, or without a usable frame rate or frame.",
                              errors.error)
                       .release();
    errors.output =
        make_error(m, "OutputError", "A result file, keyframe image or folder cannot be written.",
                   errors.error)
            .release();
    errors.results = make_error(m, "ResultsError",
                                "The result files beside the video are missing or do not match "
                                "it; the message names the file and the line.",
                                errors.error)
                         .release();

    // None of the classes bound here has a constructor for Python, so their objects come only from
    // this module's functions and properties.
    py::class_<py_video>(m, "Video", "The facts of an analysed video, as the results use them.")
        .def_readonly("path", &py_video::path, "The video's path, as given.")
        .def_readonly("name", &py_video::name,
                      "The video's file name less its extension, the stem of every export.")
        .def_property_readonly(
            "fps", [](const py_video& v) { return fraction(v.rate); },
            "The frame rate as an exact fractions.Fraction (30000/1001 for 29.97).")
        .def_readonly("frame_count", &py_video::frame_count,
                      "The frame count the analysis worked with.")
        .def_readonly("width", &py_video::width, "The frame width in pixels.")
        .def_readonly("height", &py_video::height, "The frame height in pixels.")
        .def_property_readonly(
            "duration", [](const py_video& v) { return v.duration; },
            "The duration in seconds: frame_count / fps.")
        .def("__repr__", [](const py_video& v) {
            // repr of the path adds quotes and escapes special characters. The rate is printed as
            // held, whereas the fps property reduces it.
            return "Video(path=" + py::repr(py::str(v.path)).cast<std::string>() +
                   ", fps=" + std::to_string(v.rate.num) + "/" + std::to_string(v.rate.den) +
                   ", frame_count=" + std::to_string(v.frame_count) +
                   ", width=" + std::to_string(v.width) + ", height=" + std::to_string(v.height) +
                   ")";
        });

    // The properties go through lambdas because the values sit inside entry and times, and
    // def_readonly reaches only direct members.
    py::class_<py_shot>(m, "Shot", "One shot of the shots list.")
        .def_property_readonly(
            "number", [](const py_shot& s) { return s.entry.number; }, "The shot's number, from 1.")
        .def_property_readonly(
            "first", [](const py_shot& s) { return s.entry.first; },
            "The shot's first frame, counted from 1 as in the files.")
        .def_property_readonly(
            "last", [](const py_shot& s) { return s.entry.last; },
            "The shot's last frame (included), counted from 1.")
        .def_property_readonly(
            "keyframes",
            [](const py_shot& s) {
                return py::make_tuple(s.entry.keyframes[0], s.entry.keyframes[1],
                                      s.entry.keyframes[2]);
            },
            "The three keyframe numbers of the shots list, at a quarter, half and three "
            "quarters of the shot.")
        .def_property_readonly(
            "transition", [](const py_shot& s) { return transition_of(s.entry.ends_with); },
            "The transition that ends the shot: 'cut', 'dissolve' or 'wipe'; None for the last "
            "shot when the video's end closes it, and for every shot of an analysis without "
            "transition types.")
        .def_property_readonly(
            "scene",
            [](const py_shot& s) {
                return s.has_scenes ? py::object(py::int_(s.entry.scene)) : py::none();
            },
            "The number of the scene holding the shot, from 1; None without a scene list.")
        .def_property_readonly(
            "start", [](const py_shot& s) { return s.times.start; },
            "Seconds from the start of the video to the start of the first frame.")
        .def_property_readonly(
            "end", [](const py_shot& s) { return s.times.end; },
            "Seconds from the start of the video to the end of the last frame.")
        .def_property_readonly(
            "start_timecode", [](const py_shot& s) { return s.times.start_timecode; },
            "SMPTE timecode of the start, HH:MM:SS:FF (HH:MM:SS;FF in drop-frame).")
        .def_property_readonly(
            "end_timecode", [](const py_shot& s) { return s.times.end_timecode; },
            "SMPTE timecode of the end.")
        .def("__repr__", &shot_repr);

    py::class_<py_scene>(m, "Scene", "One scene of the scene list.")
        .def_property_readonly(
            "number", [](const py_scene& s) { return s.entry.number; },
            "The scene's number, from 1.")
        .def_property_readonly(
            "first", [](const py_scene& s) { return s.entry.first; },
            "The scene's first frame, counted from 1.")
        .def_property_readonly(
            "last", [](const py_scene& s) { return s.entry.last; },
            "The scene's last frame (included), counted from 1.")
        .def_property_readonly(
            "first_shot", [](const py_scene& s) { return s.entry.first_shot; },
            "The number of the scene's first shot, from 1.")
        .def_property_readonly(
            "last_shot", [](const py_scene& s) { return s.entry.last_shot; },
            "The number of the scene's last shot (included).")
        .def_property_readonly(
            "keyframes",
            [](const py_scene& s) {
                // Sized from the list itself, since scenes differ in their number of keyframes.
                py::tuple frames(s.entry.keyframes.size());
                for (std::size_t i = 0; i < s.entry.keyframes.size(); ++i) {
                    frames[i] = s.entry.keyframes[i];
                }
                return frames;
            },
            "The scene list's keyframe numbers: five, or a one-shot scene's three.")
        .def_property_readonly(
            "start", [](const py_scene& s) { return s.times.start; },
            "Seconds from the start of the video to the start of the first frame.")
        .def_property_readonly(
            "end", [](const py_scene& s) { return s.times.end; },
            "Seconds from the start of the video to the end of the last frame.")
        .def_property_readonly(
            "start_timecode", [](const py_scene& s) { return s.times.start_timecode; },
            "SMPTE timecode of the start.")
        .def_property_readonly(
            "end_timecode", [](const py_scene& s) { return s.times.end_timecode; },
            "SMPTE timecode of the end.")
        .def("__repr__", &scene_repr);

    py::class_<py_result>(m, "Result",
                          "The results of one video: its facts, shots and scenes, and with "
                          "analyse() the similarity of every pair of frames.")
        .def_property_readonly(
            "video",
            [](const py_result& r) {
                const export_results& e = r.results;
                // The duration is the end of the last frame: 250 frames at 25 fps give 10.0
                // seconds.
                return py_video{e.video_path,
                                e.name,
                                e.video.rate,
                                e.video.frame_count,
                                e.video.width,
                                e.video.height,
                                e.video.seconds_at(e.video.frame_count)};
            },
            "The video's facts (Video).")
        .def_property_readonly("shots", &py_result::shots, "The shots in order (list of Shot).")
        .def_property_readonly("scenes", &py_result::scenes,
                               "The scenes in order (list of Scene); empty without a scene list.")
        .def_readonly("frame_similarity", &py_result::similarity,
                      "numpy.ndarray of float32, shape (frame_count - 1, 5): row p holds the "
                      "measures of frames p + 1 and p + 2, in the columns of "
                      "vseg.SIMILARITY_COLUMNS. None for a result of read().")
        .def_property_readonly(
            "transition_types", [](const py_result& r) { return r.results.has_types; },
            "Whether the shots list carries transition types.")
        .def(
            "to_json", [](const py_result& r) { return json_text(r.results); },
            "The JSON document of vseg-export --json, as a string.")
        .def("to_dataframe", &to_dataframe,
             "The shots as a pandas.DataFrame, one row per shot: shot, scene, first, last, "
             "start, end, start_timecode, end_timecode, transition, keyframe_1..3. Raises "
             "ImportError when pandas is not installed.")
        .def("__repr__", [](const py_result& r) {
            // Counts the stored entries directly; going through shots() and scenes() would build
            // both lists only to measure them.
            return "Result(video=" + py::repr(py::str(r.results.video_path)).cast<std::string>() +
                   ", shots=" + std::to_string(r.results.shots.size()) +
                   ", scenes=" + std::to_string(r.results.scenes.size()) + ")";
        });

    // The names must follow the field order of frame_similarity, since the fields are copied as
    // they lie into the columns. A field added there needs a name here and a new
    // similarity_columns.
    m.attr("SIMILARITY_COLUMNS") =
        py::make_tuple("hist_correlation", "hist_affinity", "match_fraction_first",
                       "match_fraction_second", "combined_similarity");

    // pybind11 pairs these arguments with the parameters of analyse() by position, so both lists
    // must change together. Everything after video must be given by keyword.
    m.def("analyse", &analyse, py::arg("video"), py::kw_only(), py::arg("trans_type") = true,
          py::arg("scenes") = true, py::arg("kf_shot") = false, py::arg("kf_scene") = false,
          py::arg("kf_num") = 3, py::arg("kf_path") = py::none(), py::arg("progress") = py::none(),
          R"(Analyses the video as `vseg` does and returns its Result.

Runs what the command line runs with the same options, writing the same files beside the
video, byte for byte: VIDEO_shots.txt and VIDEO_shots.srt, and unless scenes=False
VIDEO_scenes.txt and VIDEO_scenes.srt, and on request the keyframe folders.

  trans_type  the shots list carries transition types (vseg --trans_type); default True
  scenes      run the scene stage too (False: vseg --shots); default True
  kf_shot     write three JPEG keyframes of every shot (vseg --kf_shot)
  kf_scene    write the scene keyframes (vseg --kf_scene)
  kf_num      accepted like vseg -n; every shot gets three keyframes
  kf_path     folder for the shot keyframe folder (vseg -p); default beside the video
  progress    None: nothing; True: vseg's progress line on standard error; a callable:
              called as progress(stage, done, total) on the calling thread

The analysis runs without the GIL, so other Python threads go on meanwhile; Ctrl-C stops it
with KeyboardInterrupt, leaving every result file as it was or complete. Raises VideoError,
OutputError or Error with vseg's cause line.)");

    m.def("read", &read_video_results, py::arg("video"),
          R"(Reads the results already written beside the video, as vseg-export does.

Returns a Result whose frame_similarity is None. Raises ResultsError when the shots list is
missing or a list does not match the video (the message names the file and the line), and
VideoError when the video cannot be read.)");
}
