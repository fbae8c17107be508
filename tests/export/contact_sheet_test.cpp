// The contact sheet: the thumbnails it makes, the text of its page, and the page as Chromium
// renders it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "export/formats.h"
#include "export/results.h"
#include "support/export_fixtures.h"
#include "support/synthetic_video.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

// The numbered video's length. The last position, 59, gets grey 4 * 59 = 236, which still fits in
// 8 bits; with more than 64 frames the levels would pass 255 and stop telling positions apart. The
// shot ranges in sample_results and the times the tests expect rest on this number too.
constexpr int frame_count = 60;
// Wall-clock limit handed to run_program for one browser run. It is separate from the virtual time
// budget in render, which counts the page's own clock.
constexpr int browser_limit_seconds = 120;

// Flat frames whose grey level tells their 0-based position: 4 * position.
void write_numbered_video(const std::string& path, int width, int height) {
    std::vector<cv::Mat> frames;
    for (int position = 0; position < frame_count; ++position) {
        // Neighbouring frames differ by 4 grey levels, while the thumbnail tests accept an error
        // of 1.5. That leaves room for lossy compression, yet a thumbnail taken one frame too
        // early or too late fails.
        const double level = 4.0 * position;
        frames.push_back(flat_picture(cv::Scalar(level, level, level), width, height));
    }
    // A fatal assertion needs a function that returns void, and it leaves this helper alone: the
    // calling test goes on to its next statement.
    ASSERT_TRUE(write_video(path, frames)) << path;
}

// Three shots of the numbered video: 1..20, 21..45 and 46..60; with scenes, 1..45 and 46..60.
export_results sample_results(const std::string& video_path,
                              const std::string& name,
                              bool with_scenes,
                              int width = 160,
                              int height = 120) {
    // The width and height must be those the video was written with, so a test that changes the
    // picture size passes the same pair to write_numbered_video and to this function.
    planned_results planned;
    planned.video_path = video_path;
    planned.name = name;
    planned.frame_count = frame_count;
    planned.width = width;
    planned.height = height;
    planned.has_types = true;
    // First frame, last frame, the transition that ends the shot, and its three keyframes. The
    // ranges join without gaps and end at frame_count, and no keyframe occurs twice, so a
    // thumbnail swapped between shots shows up as a wrong grey level.
    planned.shots = {{1, 20, transition::cut, {5, 10, 15}},
                     {21, 45, transition::dissolve, {25, 33, 40}},
                     {46, 60, transition::end, {50, 55, 60}}};
    if (with_scenes) {
        // First shot, last shot and the scene's keyframes, which are picked from its own shots: 5
        // and 10 come from shot 1, and 25, 33 and 40 from shot 2.
        planned.scenes = {{1, 2, {5, 10, 25, 33, 40}}, {3, 3, {50, 55, 60}}};
    }
    return results_of(planned);
}

// The names expected in a thumbnail folder: for 3 shots, the nine from shot0001_1.jpg to
// shot0003_3.jpg. The zeros are a fixed prefix, so this holds for 1 to 9 shots; 10 would give
// shot00010. Being a set, it compares with a folder's listing whatever the order.
std::set<std::string> thumbnail_names(int shots) {
    std::set<std::string> names;
    for (int s = 1; s <= shots; ++s) {
        for (int k = 1; k <= 3; ++k) {
            names.insert("shot000" + std::to_string(s) + "_" + std::to_string(k) + ".jpg");
        }
    }
    return names;
}

// Finds all non-overlapping matches in text order. A pattern with a capture group yields the first
// group's text, and one without yields the whole match: "<h2>(.*?)</h2>" gives the heading alone,
// "<img " gives itself once per image, which serves for counting.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    // Kept in a named variable because the iterator refers to the expression for as long as it
    // runs; a temporary would be gone after the first step.
    const std::regex expression(pattern);
    for (std::sregex_iterator m(text.begin(), text.end(), expression), end; m != end; ++m) {
        found.push_back(m->size() > 1 ? (*m)[1].str() : m->str());
    }
    return found;
}

// The Chromium on the PATH; "" when there is none.
std::string chromium_program() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The "<=" lets an empty last entry be looked at, as in "/a:". For "/a:/b" (size 5) the first
    // colon is at 2, so start becomes 3; the second search finds none, colon becomes 5 and start
    // 6, which ends the loop.
    while (start <= folders.size()) {
        // find gives npos when no colon is left, and min turns that into the end of the string, so
        // the last folder is cut out like the others.
        const std::size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, colon - start);
        for (const char* name : {"chromium", "chromium-browser"}) {
            // An empty PATH entry means the current folder, as it does to a POSIX shell.
            const std::string program = (folder.empty() ? "." : folder) + "/" + name;
            if (access(program.c_str(), X_OK) == 0) {
                return program;
            }
        }
        start = colon + 1;
    }
    return "";
}

std::string file_url(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : std::filesystem::absolute(path).string()) {
        // A plain char may be signed. Bytes from 0x80 up would then be negative, which isalnum
        // does not accept and which would index before the start of hex.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '/' || byte == '-' || byte == '.' || byte == '_') {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0x0F];
        }
    }
    return url;
}

// Whether the browser loaded an image is known only inside it, and the sheet carries no script.
// A copy of the page beside it (so that its relative URLs resolve alike) gets one that, once the
// load event has waited for every image, reports each image (decoded or not, its size), each
// card's box and whether the page is wider than its viewport. The copy is shown in a frame of
// the wanted size, as headless windows are never narrower than 500 pixels; the frame's page
// posts its report (a file: page may message another) into the outer page, and --dump-dom
// gives that.
const char probe_script[] = R"(<script>
addEventListener('load', () => {
  const report = {
    width: innerWidth,
    overflow: document.documentElement.scrollWidth > innerWidth,
    cards: [...document.querySelectorAll('[data-shot]')].map(card => {
      const box = card.getBoundingClientRect();
      return {shot: card.dataset.shot, scene: card.closest('[data-scene]').dataset.scene,
              left: Math.round(box.left), width: Math.round(box.width)};
    }),
    images: [...document.images].map(img => ({
      src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0,
      width: img.naturalWidth, height: img.naturalHeight})),
  };
  parent.postMessage(JSON.stringify(report), '*');
});
</script>
)";

// The outer page. Its iframe has a relative address, so it must lie in the same folder as
// probe.html. The pre element starts empty, which is how render recognises that no message came,
// and its opening tag must stay exactly the text render searches for. Setting textContent keeps
// any markup in the report as plain text.
std::string frame_page(int width, int height) {
    return "<!DOCTYPE html>\n<html><body style=\"margin:0\"><pre id=\"report\"></pre>"
           "<iframe src=\"probe.html\" width=\"" +
           std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" style=\"border:0;display:block\"></iframe>\n<script>addEventListener('message', "
           "e => { document.getElementById('report').textContent = e.data; });</script>\n"
           "</body></html>\n";
}

struct rendering {
    // Stays -1 until render copies the browser's exit status into it.
    int status = -1;
    nlohmann::json report;  // null when the probe sent none
    std::string err;
};

// Chromium's words for a headless run; root needs --no-sandbox.
std::vector<std::string> browser_arguments(const std::string& chromium,
                                           const temp_dir& scratch,
                                           const std::vector<std::string>& more) {
    std::vector<std::string> a = {chromium, "--headless"};
    if (geteuid() == 0) {
        a.push_back("--no-sandbox");
    }
    // The profile lies in the caller's scratch folder, so a run shares no settings, cache or lock
    // with the user's own browser or with a run that has another scratch folder. The folder must
    // exist until the browser has ended.
    a.insert(a.end(), {"--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                       "--hide-scrollbars", "--user-data-dir=" + scratch.file("profile")});
    // The caller's words go last, so that the URL ends the command line after the switches.
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The probe's report on the page at page_path, rendered by Chromium in a viewport of the size.
rendering render(const std::string& chromium,
                 const std::string& page_path,
                 int width,
                 int height,
                 const temp_dir& scratch) {
    // Works on a copy: the probe goes into the copied text, and the page on disk stays as
    // write_contact_sheet left it.
    std::string page = read_file(page_path);
    const std::size_t body_end = page.rfind("</body>");
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. If
    // the closing tag is missing, the failure is recorded and the probe is appended at the end of
    // the page instead.
    EXPECT_NE(body_end, std::string::npos) << page_path;
    page.insert(body_end == std::string::npos ? page.size() : body_end, probe_script);
    const std::string folder = std::filesystem::path(page_path).parent_path().string();
    // Both files go beside the page itself, not into scratch, since the thumbnails' relative URLs
    // resolve against the folder of the document that holds them.
    write_file(folder + "/probe.html", page);
    write_file(folder + "/frame.html", frame_page(width, height));
    rendering result;
    // Hidden scrollbars take no width, as on a phone. The virtual time budget lets the load
    // events fire before the dump.
    program_options slow;
    slow.limit_seconds = browser_limit_seconds;
    // The window is 100 pixels larger each way than the frame, so the frame fits inside. The probe
    // measures the frame, not the window: for a phone's 390 pixels it reports an innerWidth of 390
    // whatever width the window really gets.
    const tool_run browser = run_program(
        browser_arguments(
            chromium, scratch,
            {"--window-size=" + std::to_string(width + 100) + "," + std::to_string(height + 100),
             "--virtual-time-budget=5000", "--dump-dom", file_url(folder + "/frame.html")}),
        slow);
    result.status = browser.status;
    result.err = browser.err;
    // Found without a regular expression: std::regex recurses per character, and the report of a
    // page of 500 cards is long.
    const std::string open_tag = "<pre id=\"report\">";
    const std::size_t start = browser.out.find(open_tag);
    // If the opening tag was not found, start is npos and this search finds nothing either, so
    // both cases end in the check below with no text taken.
    const std::size_t end = browser.out.find("</pre>", start);
    std::vector<std::string> text;
    if (start != std::string::npos && end != std::string::npos) {
        text.push_back(browser.out.substr(start + open_tag.size(), end - start - open_tag.size()));
    }
    // An empty element means that the outer page was dumped but no message had arrived. The report
    // then stays null.
    if (!text.empty() && !text.front().empty()) {
        // The serializer escapes only '&', '<', '>' and no-break spaces in text.
        const std::string report = std::regex_replace(
            std::regex_replace(std::regex_replace(text.front(), std::regex("&lt;"), "<"),
                               std::regex("&gt;"), ">"),
            std::regex("&amp;"), "&");
        // Text that is not valid JSON gives a discarded value instead of an exception. Like null,
        // it is not an object, so the callers' is_object() check covers both.
        result.report = nlohmann::json::parse(report, nullptr, /*allow_exceptions=*/false);
    }
    // Removed again so that the sheet's folder holds what it held before, and the next render of a
    // page in it starts afresh.
    std::filesystem::remove(folder + "/probe.html");
    std::filesystem::remove(folder + "/frame.html");
    return result;
}

// Strings rather than integers, because the probe reads the numbers from data attributes. The
// order matters: comparing with this list also shows cards that are out of order, missing or
// doubled.
std::vector<std::string> shot_numbers(int shots) {
    std::vector<std::string> numbers;
    for (int s = 1; s <= shots; ++s) {
        numbers.push_back(std::to_string(s));
    }
    return numbers;
}

}  // namespace

TEST(write_contact_sheet, makes_each_keyframes_thumbnail_from_its_frame) {
    // Thumbnails are at most 240 pixels wide and keep the picture's proportions: 320x240 is scaled
    // by 0.75 to 240x180 and 480x200 by 0.5 to 240x100, while 160x120 is already narrow enough and
    // is not enlarged.
    struct {
        const char* name;
        int width, height;
        int thumbnail_width, thumbnail_height;
    } cases[] = {
        {"narrower than a thumbnail: kept", 160, 120, 160, 120},
        {"4:3 scaled down", 320, 240, 240, 180},
        {"wide scaled down", 480, 200, 240, 100},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that files of the case before cannot satisfy the checks.
        temp_dir dir;
        const std::string video = dir.file("numbered.avi");
        write_numbered_video(video, c.width, c.height);
        const export_results results =
            sample_results(video, "numbered", /*with_scenes=*/true, c.width, c.height);
        ASSERT_TRUE(write_contact_sheet(results, dir.path())) << c.name;
        EXPECT_TRUE(file_exists(dir.file("numbered.html"))) << c.name;
        EXPECT_EQ(files_in(dir.file("numbered_thumbnails")), thumbnail_names(3)) << c.name;
        for (const shot_entry& shot : results.shots) {
            for (int k = 0; k < 3; ++k) {
                const std::string image =
                    dir.file("numbered_thumbnails/shot000" + std::to_string(shot.number) + "_" +
                             std::to_string(k + 1) + ".jpg");
                // Read as one channel, so that element 0 of the mean is the grey level. Keyframe 5
                // of shot 1, for example, is position 4 and should average about 16.
                const cv::Mat thumbnail = cv::imread(image, cv::IMREAD_GRAYSCALE);
                ASSERT_FALSE(thumbnail.empty()) << c.name << ": " << image;
                EXPECT_EQ(thumbnail.cols, c.thumbnail_width) << c.name << ": " << image;
                EXPECT_EQ(thumbnail.rows, c.thumbnail_height) << c.name << ": " << image;
                // Keyframe numbers count from 1: frame n is position n - 1, grey 4 * (n - 1).
                EXPECT_NEAR(cv::mean(thumbnail)[0], 4.0 * (shot.keyframes[k] - 1), 1.5)
                    << c.name << ": " << image;
            }
        }
    }
}

TEST(write_contact_sheet, a_keyframe_with_no_frame_gets_a_placeholder) {
    temp_dir dir;
    const std::string video = dir.file("numbered.avi");
    write_numbered_video(video, 160, 120);
    export_results results = sample_results(video, "numbered", /*with_scenes=*/false);
    // Shot 3 keeps its range and changes its keyframes alone. The repeated frame must still give
    // two files, _1 and _2, and 61 lies just past the video's 60 frames.
    results.shots[2].keyframes = {55, 55, 61};  // twice the same frame, then one past the end
    ASSERT_TRUE(write_contact_sheet(results, dir.path()));
    std::set<std::string> expected = thumbnail_names(3);
    expected.erase("shot0003_3.jpg");
    EXPECT_EQ(files_in(dir.file("numbered_thumbnails")), expected);
    const cv::Mat twice =
        cv::imread(dir.file("numbered_thumbnails/shot0003_2.jpg"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(twice.empty());
    // Frame 55 is position 54, so the second copy should average 216, like the first.
    EXPECT_NEAR(cv::mean(twice)[0], 4.0 * 54, 1.5);
    const std::string page = read_file(dir.file("numbered.html"));
    // Three shots of three keyframes make nine, less the one that has a placeholder. The next
    // check makes sure that the page does not refer to the file that was not made.
    EXPECT_EQ(matches(page, "<img ").size(), 8u) << page;
    EXPECT_EQ(matches(page, "shot0003_3").size(), 0u) << page;
    EXPECT_NE(page.find(">no frame 61</div>"), std::string::npos) << page;
}

TEST(write_contact_sheet, page_escapes_texts_and_encodes_thumbnail_urls) {
    // Each name is written in two ways. In text, markup characters become references and bytes
    // that are not valid UTF-8, or are control characters, become U+FFFD (EF BF BD). In URLs the
    // original bytes are encoded, since they name the folder on disk; "%" becomes %25, so "%41"
    // does not decode to "A". The split literals stop a hex escape from taking the following
    // letter as another digit.
    struct {
        const char* name;
        std::string video_name;
        std::string shown;  // as the page's text holds it
        std::string url;    // the thumbnail folder's URL
    } cases[] = {
        {"markup", "a <b> & \"c\" 'd'", "a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;",
         "a%20%3Cb%3E%20%26%20%22c%22%20%27d%27_thumbnails"},
        {"URL delimiters", "#1 ?x=%41;", "#1 ?x=%41;", "%231%20%3Fx%3D%2541%3B_thumbnails"},
        {"UTF-8", "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x8E\xAC",
         "caf%C3%A9%20%E2%80%93%20%F0%9F%8E%AC_thumbnails"},
        {"not UTF-8, control",
         "a\xFF"
         "b\x01"
         "c\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD",
         "a%FFb%01c%C3_thumbnails"},
    };
    // The only elements the sheet is made of: any other tag would be the name's markup.
    const std::set<std::string> sheet_tags = {
        "html",    "head", "meta", "title", "style", "body", "header",  "h1", "dl",
        "div",     "dt",   "dd",   "nav",   "a",     "main", "section", "h2", "small",
        "article", "img",  "h3",   "span",  "table", "tr",   "th",      "td"};
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file("numbered.avi");
        write_numbered_video(video, 160, 120);
        // The odd name goes to the results and so to the sheet's files, while the video keeps its
        // plain name. What fails here is then the sheet's handling of the name, not the reading of
        // the video.
        const export_results results = sample_results(video, c.video_name, /*with_scenes=*/true);
        ASSERT_TRUE(write_contact_sheet(results, dir.path())) << c.name;
        const std::string page = read_file(dir.file(c.video_name + ".html"));
        ASSERT_FALSE(page.empty()) << c.name;
        EXPECT_NE(page.find("<title>" + c.shown + " &ndash; shots</title>"), std::string::npos)
            << c.name << "\n"
            << page;
        EXPECT_NE(page.find("<h1>" + c.shown + "</h1>"), std::string::npos) << c.name;
        EXPECT_EQ(files_in(dir.file(c.video_name + "_thumbnails")), thumbnail_names(3)) << c.name;
        const std::vector<std::string> sources = matches(page, "<img src=\"([^\"]*)\"");
        // The size must be asserted before front() and back() are used. Those two also show that
        // the thumbnails follow the order of shots and keyframes.
        ASSERT_EQ(sources.size(), 9u) << c.name;
        EXPECT_EQ(sources.front(), c.url + "/shot0001_1.jpg") << c.name;
        EXPECT_EQ(sources.back(), c.url + "/shot0003_3.jpg") << c.name;
        // Takes the names of opening and closing tags. A letter must follow the bracket, so the
        // doctype is passed over. If the name's "<b>" reached the page unescaped, "b" would be
        // found here and is not in the set.
        for (const std::string& tag : matches(page, "</?([A-Za-z][A-Za-z0-9]*)")) {
            EXPECT_EQ(sheet_tags.count(tag), 1u) << c.name << ": <" << tag << ">";
        }
        // Every '&' starts one of the sheet's character references.
        EXPECT_EQ(matches(page, "&(?!(amp|lt|gt|quot|#39|ndash|middot|nbsp|times);)").size(), 0u)
            << c.name;
    }
}

TEST(write_contact_sheet, page_loads_nothing_from_elsewhere) {
    for (const bool with_scenes : {true, false}) {
        temp_dir dir;
        const std::string video = dir.file("numbered.avi");
        write_numbered_video(video, 160, 120);
        ASSERT_TRUE(
            write_contact_sheet(sample_results(video, "numbered", with_scenes), dir.path()));
        const std::string page = read_file(dir.file("numbered.html"));
        // The bare "//" also catches addresses without a scheme, which take that of the page. It
        // is searched for in the whole page, so the style and the texts must not contain it
        // either.
        for (const char* outside : {"http:", "https:", "//", "<script", "<link", "@import", "url(",
                                    "<iframe", "<object"}) {
            EXPECT_EQ(page.find(outside), std::string::npos)
                << "scenes " << with_scenes << ": " << outside;
        }
        for (const std::string& source : matches(page, " src=\"([^\"]*)\"")) {
            // rfind with position 0 can match at the very start alone, which makes it a test for a
            // prefix.
            EXPECT_EQ(source.rfind("numbered_thumbnails/shot", 0), 0u) << source;
        }
        // Links go to the scenes, a thumbnail's larger view, or the video at a shot's start.
        for (const std::string& target : matches(page, " href=\"([^\"]*)\"")) {
            EXPECT_TRUE(target.rfind("#scene-", 0) == 0 ||
                        target.rfind("numbered_thumbnails/shot", 0) == 0 ||
                        target.rfind("numbered.avi#t=", 0) == 0)
                << target;
        }
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, "
                            "initial-scale=1\">"),
                  std::string::npos);
    }
}

TEST(write_contact_sheet, sections_follow_the_scene_list) {
    // Times follow from 25 frames a second: a range starts at (first - 1) / 25 and ends at last /
    // 25. Frames 1 to 45 give 0 to 1.8 s, and 46 to 60 give 1.8 to 2.4 s, so one scene ends at the
    // time the next begins.
    struct {
        const char* name;
        bool with_scenes;
        std::vector<std::string> sections;  // data-scene of each section
        std::vector<std::vector<std::string>> shots;
        std::vector<std::string> headings;
    } cases[] = {
        {"scene list",
         true,
         {"1", "2"},
         {{"1", "2"}, {"3"}},
         {"Scene 1 <small>2 shots &middot; frames 1&ndash;45 &middot; "
          "00:00:00.000&ndash;00:00:01.800</small>",
          "Scene 2 <small>1 shot &middot; frames 46&ndash;60 &middot; "
          "00:00:01.800&ndash;00:00:02.400</small>"}},
        {"no scene list",
         false,
         {"all"},
         {{"1", "2", "3"}},
         {"All shots <small>frames 1&ndash;60 &middot; 00:00:00.000&ndash;00:00:02.400</small>"}},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const std::string video = dir.file("numbered.avi");
        write_numbered_video(video, 160, 120);
        ASSERT_TRUE(
            write_contact_sheet(sample_results(video, "numbered", c.with_scenes), dir.path()));
        const std::string page = read_file(dir.file("numbered.html"));
        // The lazy "*?" ends each match at the nearest closing tag; a greedy one would swallow all
        // sections as one. "[\s\S]" is used because "." does not match a line break.
        const std::vector<std::string> sections = matches(page, "<section[\\s\\S]*?</section>");
        // Asserted, because the loop below indexes the expected lists by the sections found.
        ASSERT_EQ(sections.size(), c.sections.size()) << c.name;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            // Comparing with a list of one element checks the value and also that it occurs
            // exactly once in the section.
            EXPECT_EQ(matches(sections[i], "<section [^>]*data-scene=\"([^\"]*)\""),
                      std::vector<std::string>{c.sections[i]})
                << c.name;
            EXPECT_EQ(matches(sections[i], "<h2>([\\s\\S]*?)</h2>"),
                      std::vector<std::string>{c.headings[i]})
                << c.name;
            EXPECT_EQ(matches(sections[i], "<article [^>]*data-shot=\"([0-9]+)\""), c.shots[i])
                << c.name;
        }
        EXPECT_NE(page.find("<dt>Frame rate</dt><dd>25 fps</dd>"), std::string::npos) << c.name;
        EXPECT_NE(page.find("<dt>Frames</dt><dd>60</dd>"), std::string::npos) << c.name;
        EXPECT_NE(page.find("<dt>Duration</dt><dd>00:00:02.400 (2.400&nbsp;s)</dd>"),
                  std::string::npos)
            << c.name;
        // The whole card of shot 2, from its number to the end of its article, so that the parts
        // below cannot be found in another card. Frames 21 to 45 run from 20 / 25 = 0.8 s to 45 /
        // 25 = 1.8 s, which is 25 frames or one second.
        const std::vector<std::string> second =
            matches(page, "data-shot=\"2\"[\\s\\S]*?</article>");
        ASSERT_EQ(second.size(), 1u) << c.name;
        for (const char* part :
             {"<h3>Shot 2</h3>", "<dt>Time</dt><dd>00:00:00.800&ndash;00:00:01.800</dd>",
              "<dt>Frames</dt><dd>21&ndash;45</dd>",
              "<dt>Length</dt><dd>25 frames, 1.000&nbsp;s</dd>", ">dissolve</span></dd>",
              "alt=\"Shot 2, keyframe 3, frame 40\""}) {
            EXPECT_NE(second.front().find(part), std::string::npos) << c.name << ": " << part;
        }
    }
}

TEST(write_contact_sheet, a_folder_that_cannot_be_made_is_a_failure) {
    temp_dir dir;
    const std::string video = dir.file("numbered.avi");
    write_numbered_video(video, 160, 120);
    // A regular file already has the folder's name, so the folder cannot be created. Unlike a
    // change of permissions, this works for root as well.
    write_file(dir.file("numbered_thumbnails"), "a file where the folder would go");
    // Capturing must begin before the call and be ended by GetCapturedStderr, which also returns
    // the text. The message has to name the folder concerned.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_contact_sheet(sample_results(video, "numbered", true), dir.path()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("numbered_thumbnails")), std::string::npos) << err;
    // The page still lists every shot, with placeholders for the thumbnails.
    const std::string page = read_file(dir.file("numbered.html"));
    EXPECT_EQ(matches(page, "<article ").size(), 3u);
    EXPECT_EQ(matches(page, "<img ").size(), 0u);
}

// The tools' own results for a video of three shots, exported with vseg-export --html and
// rendered at a desktop's and a phone's width.
TEST(contact_sheet_in_chromium, every_card_and_thumbnail_renders) {
    const std::string chromium = chromium_program();
    // Without a browser the test is skipped, not failed, so the rest of the suite can run on a
    // machine that lacks one.
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    temp_dir dir;
    const std::string video = dir.file("three shots & more.avi");
    ASSERT_TRUE(write_video(video, shot_frames({1, 2, 3}, {20, 20, 20})));
    const tool_run analysis = run_tool(dir.path(), {"--trans_type", video});
    ASSERT_EQ(analysis.status, 0) << analysis.err;
    const tool_run sheet = run_export(dir.path(), {"--html", video});
    ASSERT_EQ(sheet.status, 0) << sheet.err;
    // What the tools found is read back and used as the expectation, so the test compares the page
    // with the results and not with fixed shot limits.
    const export_results results = read_results(video, /*stamps=*/false);
    const int shots = static_cast<int>(results.shots.size());
    // The number of shots is up to the analysis, so it is not fixed at three. At least two are
    // needed, since the last part of the test removes a thumbnail of shot 2.
    ASSERT_GE(shots, 2);
    const std::string page = dir.file("three shots & more.html");

    struct {
        const char* name;
        int width, height;
        int min_card_width, max_card_width;
    } viewports[] = {
        {"desktop", 1280, 900, 300, 640},  // at least two cards a row
        {"phone", 390, 844, 340, 390},     // one card a row, the whole width
    };
    for (const auto& v : viewports) {
        temp_dir scratch;
        const rendering r = render(chromium, page, v.width, v.height, scratch);
        ASSERT_EQ(r.status, 0) << v.name << "\n" << r.err;
        ASSERT_TRUE(r.report.is_object()) << v.name << ": no report\n" << r.err;
        // Confirms that the frame really had the wanted width; otherwise the phone's limits could
        // be checked against another layout.
        EXPECT_EQ(r.report["width"], v.width) << v.name;
        EXPECT_EQ(r.report["overflow"], false) << v.name;
        std::vector<std::string> numbers;
        for (const auto& card : r.report["cards"]) {
            const std::string shot = card["shot"];
            numbers.push_back(shot);
            // Shot numbers count from 1 and the vector from 0, so shot "3" is element 2. at()
            // throws if a card has a number that the results do not contain.
            const shot_entry& entry = results.shots.at(std::stoul(shot) - 1);
            EXPECT_EQ(card["scene"], std::to_string(entry.scene)) << v.name << ": shot " << shot;
            EXPECT_GE(card["width"], v.min_card_width) << v.name << ": shot " << shot;
            EXPECT_LE(card["width"], v.max_card_width) << v.name << ": shot " << shot;
        }
        EXPECT_EQ(numbers, shot_numbers(shots)) << v.name;
        EXPECT_EQ(r.report["images"].size(), static_cast<std::size_t>(3 * shots)) << v.name;
        for (const auto& image : r.report["images"]) {
            EXPECT_EQ(image["loaded"], true) << v.name << ": " << image;
            // The size of the image file itself, not the size at which the card shows it.
            EXPECT_EQ(image["width"], 240) << v.name << ": " << image;
            EXPECT_EQ(image["height"], 180) << v.name << ": " << image;
        }
    }

    // The probe tells a thumbnail that did not load from one that did.
    std::filesystem::remove(dir.file("three shots & more_thumbnails/shot0002_2.jpg"));
    // A new scratch folder means a new profile, so the removed thumbnail cannot come from the
    // cache of an earlier run.
    temp_dir scratch;
    const rendering r = render(chromium, page, 1280, 900, scratch);
    ASSERT_TRUE(r.report.is_object()) << r.err;
    for (const auto& image : r.report["images"]) {
        const std::string source = image["src"];
        const bool removed = source.find("shot0002_2.jpg") != std::string::npos;
        EXPECT_EQ(image["loaded"], !removed) << image;
    }
}

TEST(contact_sheet_in_chromium, thumbnails_load_under_names_that_need_encoding) {
    const std::string chromium = chromium_program();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    // Here the browser itself decides whether each encoded URL leads to the folder on disk, which
    // comparing strings cannot show. Since render loads a copy called probe.html, the thumbnail
    // folder's name is the part under test.
    for (const std::string name :
         {"a <b> & \"c\" 'd'", "#1 ?x=%41;", "caf\xC3\xA9 \xF0\x9F\x8E\xAC",
          "a\xFF"
          "b"}) {
        temp_dir dir;
        const std::string video = dir.file("numbered.avi");
        write_numbered_video(video, 160, 120);
        ASSERT_TRUE(write_contact_sheet(sample_results(video, name, true), dir.path())) << name;
        temp_dir scratch;
        const rendering r = render(chromium, dir.file(name + ".html"), 1280, 900, scratch);
        ASSERT_TRUE(r.report.is_object()) << name << ": no report\n" << r.err;
        EXPECT_EQ(r.report["cards"].size(), 3u) << name;
        EXPECT_EQ(r.report["images"].size(), 9u) << name;
        for (const auto& image : r.report["images"]) {
            EXPECT_EQ(image["loaded"], true) << name << ": " << image;
        }
    }
}

TEST(contact_sheet_in_chromium, a_long_list_takes_pages_of_500_that_load_thumbnails_lazily) {
    const std::string chromium = chromium_program();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    }
    // Two full pages of 500 and one shot more, the smallest list that needs a third page.
    constexpr int shots = 1001;
    temp_dir dir;
    const std::string video = dir.file("long.avi");
    std::vector<cv::Mat> frames;
    for (int position = 0; position < shots; ++position) {
        frames.push_back(flat_picture(cv::Scalar(position % 256, 0, 0), 32, 24));
    }
    ASSERT_TRUE(write_video(video, frames));
    export_results results;
    // Filled in by hand rather than through sample_results, with one shot per frame, so that a
    // short video of tiny pictures is enough for three pages.
    results.video_path = video;
    results.name = "long";
    results.video.rate = {25, 1};
    results.video.frame_count = shots;
    results.video.width = 32;
    results.video.height = 24;
    results.has_types = true;
    results.has_scenes = true;
    for (int s = 1; s <= shots; ++s) {
        const int scene = s <= 700 ? 1 : 2;  // scene 2 starts on the second page
        // Shot s consists of frame s alone, so its three keyframes are the same frame. Each still
        // gets its own file, which makes the 3003 counted below.
        results.shots.push_back({s, scene, s, s, {s, s, s}, transition::cut});
    }
    results.shots.back().ends_with = transition::end;
    // Shots and frames have the same numbers here, so both ranges of a scene are equal. Shot 701
    // falls on the second page, which holds 501 to 1000.
    results.scenes = {{1, 1, 700, 1, 700, {1, 2, 3, 4, 5}},
                      {2, 701, shots, 701, shots, {701, 702, 703, 704, 705}}};
    ASSERT_TRUE(write_contact_sheet(results, dir.path()));
    EXPECT_EQ(files_in(dir.file("long_thumbnails")).size(), 3u * shots);
    const struct {
        const char* page;
        std::size_t cards;
        const char* first_card;
    } pages[] = {{"long.html", 500, "1"}, {"long-2.html", 500, "501"}, {"long-3.html", 1, "1001"}};
    for (const auto& p : pages) {
        const std::string page = read_file(dir.file(p.page));
        ASSERT_FALSE(page.empty()) << p.page;
        // Links to every page, and the scene index on every page.
        for (const char* link :
             {"href=\"long.html\"", "href=\"long-2.html\"", "href=\"long-3.html\""}) {
            EXPECT_NE(page.find(link), std::string::npos) << p.page << ": " << link;
        }
        // Scene 2 starts at frame 701, and 700 / 25 is 28 seconds. The search begins at the "#",
        // so the part of the link before it is left open.
        EXPECT_NE(page.find("#scene-2\">Scene 2</a></td><td>00:00:28.000</td>"), std::string::npos)
            << p.page;
        temp_dir scratch;
        const rendering r = render(chromium, dir.file(p.page), 1280, 900, scratch);
        ASSERT_TRUE(r.report.is_object()) << p.page << ": no report\n" << r.err;
        ASSERT_EQ(r.report["cards"].size(), p.cards) << p.page;
        EXPECT_EQ(r.report["cards"][0]["shot"], p.first_card) << p.page;
        const auto& images = r.report["images"];
        ASSERT_EQ(images.size(), 3 * p.cards) << p.page;
        // The first image alone is checked, because those far below the viewport need not have
        // been loaded.
        EXPECT_EQ(images[0]["loaded"], true) << p.page;
        // Every thumbnail waits until it is scrolled near, so a page asks for a screenful.
        EXPECT_EQ(matches(page, "<img ").size(), 3 * p.cards) << p.page;
        EXPECT_EQ(matches(page, "<img [^>]*loading=\"lazy\"").size(), 3 * p.cards) << p.page;
    }
    // A shorter list later: one page, the others go.
    results.shots.resize(3);
    results.shots.back().ends_with = transition::end;
    results.video.frame_count = 3;
    // Five keyframes from a scene of three frames, so two of them are repeated.
    results.scenes = {{1, 1, 3, 1, 3, {1, 2, 3, 1, 2}}};
    for (shot_entry& shot : results.shots) {
        shot.scene = 1;
    }
    ASSERT_TRUE(write_contact_sheet(results, dir.path()));
    EXPECT_FALSE(file_exists(dir.file("long-2.html")));
    EXPECT_FALSE(file_exists(dir.file("long-3.html")));
    EXPECT_EQ(files_in(dir.file("long_thumbnails")).size(), 9u);
}
