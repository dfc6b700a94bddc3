// The web host's server: plan
//  1. Every request passes the gate (Host, Origin, token) before any route.
//  2. Images are opened once per path and shared by the routes that read
//     them; reading is safe from several threads.
//  3. Tiles, histograms, census and previews run on the request's thread
//     inside a quiet call context (their own progress, no stop, messages
//     collected into the response).
//  4. A job runs on a thread of its own inside a context whose progress,
//     stop, message box and file dialog go through the broker to the page.
#include "server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "assets.h"
#include "broker.h"
#include "dc_svg.h"
#include "jobframe.h"
#include "nodata.h"
#include "ops.h"
#include "paths.h"
#include "png.h"
#include "safe_files.h"
#include "rvprep.h"
#include "view.h"

namespace rvprep::web {

namespace {

using json = nlohmann::json;

std::string random_token() {
    // 24 bytes become 48 hexadecimal characters. If the system's random file cannot be read in
    // full, every byte is drawn again from std::random_device.
    unsigned char bytes[24];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (!urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Compares without stopping at the first difference, so the time taken says
// nothing about the token.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// Returns the value of the first cookie with this name, or an empty string. Pairs are split at
// semicolons and stripped of leading blanks, so "a=1; b=2" asked for b gives 2.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
    const std::string cookies = req.get_header_value("Cookie");
    size_t at = 0;
    while (at < cookies.size()) {
        const size_t end = std::min(cookies.find(';', at), cookies.size());
        std::string part = cookies.substr(at, end - at);
        const size_t start = part.find_first_not_of(' ');
        if (start != std::string::npos) part = part.substr(start);
        if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

void send_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    send_json(res, json{{"error", text}}, status);
}

// --- images ---------------------------------------------------------------

struct OpenImage {
    // The name used by the request that opened the file. The cache is keyed by the real path, so a
    // later request through a link to the same file gets this entry and this name.
    std::string relative;
    std::string real;
    // Taken before the file is opened; image() compares it to decide whether the entry is still
    // current.
    long long mtime = 0;
    store::UniqueImage img;
    Stretch stretch;
};

json describe(const OpenImage& o) {
    rvx* img = o.img.get();
    long lines = 0, cells = 0, bands = 0, code = 0, type = 0, entries = 0, points = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    rvGetBands(img, &bands);
    rvGetBandsInfo(img, &code);
    rvGetCellType(img, &type);
    rvComputeColorLutNums(type, code, &entries);
    rvGetGCPNumsOfRVX(img, &points);
    return json{{"path", o.relative},       {"lines", lines},      {"cells", cells},
                {"bands", bands},           {"bands_info", code},  {"kind", kind_name(code)},
                {"cell_type", type},        {"lut_entries", entries}, {"control_points", points},
                {"stretch", {o.stretch.lo, o.stretch.hi}}, {"mtime", o.mtime}};
}

// The file's modification time in nanoseconds, so that a file rewritten
// within the same second still counts as changed.
long long modified(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A call context for work beside the job: a display nobody sees, no stop,
// message boxes collected (questions answered Cancel), no file dialog.
class QuietProgress final : public ProgressSink {};

class CollectingBox final : public MessageBoxHook {
public:
    int show(const char* text, unsigned type, unsigned) override {
        messages.push_back(json{{"text", text}, {"english", english_text(text)}, {"type", type}});
        // The low four bits are the button set, as in the Windows MB_ constants: 0x31, a warning
        // with OK and Cancel, masks to 1, which is MB_OKCANCEL.
        return (type & 0x0F) == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
    json messages = json::array();
};

class NoDialog final : public FileDialogHook {
public:
    bool choose(const FileDialogRequest&, std::string&) override { return false; }
};

struct QuietScope {
    QuietProgress progress;
    StopRequest stop;
    CollectingBox box;
    NoDialog dialog;
    // Must stay the last member: it points at the four objects above, so it has to be built after
    // them and destroyed before them.
    ScopedCallContext scope{CallContext{&progress, &stop, &box, &dialog, nullptr, nullptr}};
};

// --- the job --------------------------------------------------------------

// The job's progress display, posted to the page at most every 100 ms (and
// always at its start and end), with the rate in lines per second.
class JobProgress final : public ProgressSink {
public:
    explicit JobProgress(Broker& broker) : broker_(broker) {}
    void start() override {
        open_ = true;
        t0_ = std::chrono::steady_clock::now();
        pos_ = low_ = 0;
        high_ = 100;
        publish(true);
    }
    void end() override {
        open_ = false;
        publish(true);
    }
    void main_name(const char* t) override {
        title_ = t ? t : "";
        publish(true);
    }
    void sub_name(const char* t) override { sub_ = t ? t : ""; }
    void range(int low, int high) override {
        low_ = pos_ = low;
        high_ = high;
        publish(true);
    }
    void step(int s) override { step_ = s; }
    // Called for each step of the work, so its events are throttled; the position still advances
    // on every call, and the next event that goes out carries the sum.
    void step_it() override {
        pos_ += step_;
        publish(false);
    }

private:
    void publish(bool now) {
        const auto t = std::chrono::steady_clock::now();
        // A forced event also restarts the 100 ms window. Steps 40, 80 and 120 ms after an event
        // give one more event, at 120.
        if (!now && t - last_ < std::chrono::milliseconds(100)) return;
        last_ = t;
        // Time counts from start() and progress from the low end of the range: 500 steps after 2 s
        // give a rate of 250. At zero seconds the rate is sent as 0 to avoid the division.
        const double secs = std::chrono::duration<double>(t - t0_).count();
        broker_.post(json{{"type", "progress"},
                          {"open", open_},
                          {"title", title_},
                          {"english", english_text(title_.c_str())},
                          {"sub", sub_},
                          {"low", low_},
                          {"high", high_},
                          {"pos", pos_},
                          {"rate", secs > 0 ? (pos_ - low_) / secs : 0.0}});
    }
    Broker& broker_;
    std::string title_, sub_;
    long low_ = 0, high_ = 100, pos_ = 0, step_ = 1;
    bool open_ = false;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now(), last_{};
};

class JobBox final : public MessageBoxHook {
public:
    explicit JobBox(Broker& broker) : broker_(broker) {}
    int show(const char* text, unsigned type, unsigned) override {
        json event{{"text", text}, {"english", english_text(text)}, {"box_type", type}};
        // Kept before "type" is added, so the list in the closing event holds just the text, its
        // English form and the box type.
        messages.push_back(event);
        // A box with any button set but OK and Cancel is only a notice: it is posted, and the job
        // goes on at once as if OK had been pressed.
        if ((type & 0x0F) != MB_OKCANCEL) {
            event["type"] = "message";
            broker_.post(event);
            return IDOK;
        }
        event["type"] = "question";
        const auto answer = broker_.ask(event);
        // Only the JSON string "ok" means OK; no answer, another string or another type all count
        // as Cancel.
        const bool ok = answer && answer->is_string() && *answer == "ok";
        // Stays set for the rest of the job, and reaches the registry's operation through
        // JobReport::cancelled.
        if (!ok) cancelled = true;
        return ok ? IDOK : IDCANCEL;
    }
    json messages = json::array();
    bool cancelled = false;

private:
    Broker& broker_;
};

// The library's own file dialog arrives in the page as its file panel; the
// answer is a name inside the served folder.
class JobDialog final : public FileDialogHook {
public:
    JobDialog(Broker& broker, const Folder& folder) : broker_(broker), folder_(folder) {}
    // Asks the page for a name and resolves it through the served folder, so the library receives
    // an absolute path and never the page's own text. On false, path is left as it was.
    bool choose(const FileDialogRequest& r, std::string& path) override {
        const auto answer = broker_.ask(json{{"type", "dialog"},
                                             {"open", r.open},
                                             {"default_ext", r.default_ext ? r.default_ext : ""},
                                             {"file_name", r.file_name ? r.file_name : ""},
                                             {"filter", r.filter ? r.filter : ""}});
        if (!answer || !answer->is_string()) return false;
        std::string error;
        const std::string real = r.open ? folder_.existing_file(answer->get<std::string>(), error)
                                        : folder_.output_file(answer->get<std::string>(), error);
        // The dialog is not asked again after a refused name: the page is told why, and the
        // library sees a dialog without a choice.
        if (real.empty()) {
            broker_.post(json{{"type", "message"}, {"text", error}, {"english", error}, {"box_type", MB_ICONERROR}});
            return false;
        }
        path = real;
        return true;
    }

private:
    Broker& broker_;
    const Folder& folder_;
};

struct Job {
    long id = 0;
    std::string op, source, output;
    // Must be joined before the Job is destroyed, since destroying a joinable std::thread ends the
    // program; start_job() and run() do so.
    std::thread thread;
    StopRequest stop;
    // Atomic because the job's thread clears it without holding job_m_, while the request handlers
    // read it under that lock.
    std::atomic<bool> running{false};
    // Null until the job ends, then a copy of its "done" event, for a page that was not listening
    // when it was posted.
    json result;
};

// Cells whose values differ between the source and a result of its shape
// (over the bands both have), or -1 when the shapes differ.
long changed_cells(rvx* src, const std::string& output) {
    rvx* raw = nullptr;
    if (rvOpenRvxFileForReadWrite(output.c_str(), &raw) != RVX_OK) return -1;
    store::UniqueImage out(raw, store::Closer{true});
    long l1 = 0, c1 = 0, b1 = 0, l2 = 0, c2 = 0, b2 = 0;
    rvGetLines(src, &l1);
    rvGetLineCells(src, &c1);
    rvGetBands(src, &b1);
    rvGetLines(raw, &l2);
    rvGetLineCells(raw, &c2);
    rvGetBands(raw, &b2);
    if (l1 != l2 || c1 != c2) return -1;
    // A three-band source and a one-band result are compared on band 0 alone.
    const long bands = std::min(b1, b2);
    long changed = 0;
    for (long y = 0; y < l1; ++y)
        for (long x = 0; x < c1; ++x)
            for (long b = 0; b < bands; ++b)
                if (rvGetCell(src, 0, b, y, x) != rvGetCell(raw, 0, b, y, x)) {
                    ++changed;
                    // One differing band is enough, so the count is of cells: a cell that differs
                    // in all three bands adds 1, not 3.
                    break;
                }
    return changed;
}

// A path inside the folder as the page names it.
std::string relative_to(const Folder& folder, const std::string& real) {
    const std::string& root = folder.root();
    if (real.size() > root.size() + 1 && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/')
        return real.substr(root.size() + 1);
    return real;
}

// --- the server -----------------------------------------------------------

class Server {
public:
    Server(const ServeOptions& options, Folder folder)
        : options_(options), folder_(std::move(folder)), token_(random_token()) {}

    int run();

private:
    bool gate(const httplib::Request& req, httplib::Response& res);
    std::shared_ptr<OpenImage> image(const std::string& relative, std::string& error);
    std::shared_ptr<OpenImage> image_of(const httplib::Request& req, const json* body, std::string& error);
    // The image and rectangle a request names; null after answering with
    // the error.
    std::shared_ptr<OpenImage> image_and_rect(const json& body, CLRect& rect, httplib::Response& res);
    void routes();

    void files(const httplib::Request&, httplib::Response&);
    void tile(const httplib::Request&, httplib::Response&);
    void histogram(const json& body, httplib::Response&);
    void census(const json& body, httplib::Response&);
    void preview(const json& body, httplib::Response&);
    void template_save(const json& body, httplib::Response&);
    void template_open(const json& body, httplib::Response&);
    void start_job(const json& body, httplib::Response&);
    void answer(const json& body, httplib::Response&);
    void events(const httplib::Request&, httplib::Response&);

    ServeOptions options_;
    Folder folder_;
    std::string token_;
    std::vector<std::string> hosts_;  // Host header values that name this server
    httplib::Server http_;
    Broker broker_;

    // Guards the map alone; the images are read without it.
    std::mutex images_m_;
    // Keyed by real path. The shared pointers let a request or job finish with an image that has
    // since been replaced here because its file changed.
    std::map<std::string, std::shared_ptr<OpenImage>> images_;

    // Guards job_ and next_job_. The job's thread never takes it, so that thread can be joined
    // while the lock is held.
    std::mutex job_m_;
    // A finished job stays until the next one replaces it, so its result can still be fetched.
    std::unique_ptr<Job> job_;
    long next_job_ = 1;
};

// Decides whether a request may reach a route. False means that the response is already filled in,
// either with a refusal or with the redirect that follows a right token in the URL.
bool Server::gate(const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    // The Host header must match exactly, port included: a page loaded under another name that
    // resolves to this address sends that other name and is refused.
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
        send_error(res, 403, "this server answers only to " + hosts_.front());
        return false;
    }
    const std::string origin = req.get_header_value("Origin");
    // A request without Origin passes this test, as plain navigation sends none. When present it
    // must match the Host value, which is already known to be ours.
    if (!origin.empty() && origin != "http://" + host) {
        send_error(res, 403, "requests from other sites are refused");
        return false;
    }
    if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
        send_error(res, 403, "requests from other sites are refused");
        return false;
    }
    // The URL printed at start carries the token; the page swaps it for a
    // cookie that only this origin sends.
    if (req.path == "/" && req.has_param("token")) {
        // The URL token is taken at "/" only. On success the redirect removes it from the address
        // bar, and the browser's next request comes back with the cookie and passes the test
        // below.
        if (!same_secret(req.get_param_value("token"), token_)) {
            send_error(res, 403, "wrong access token: open the URL that rvprep serve printed");
            return false;
        }
        res.set_header("Set-Cookie", "rvprep_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_redirect("/");
        return false;
    }
    // The header goes first and the cookie is read only when it is absent or empty; a wrong header
    // is not rescued by a right cookie. With neither, the empty string fails on its length.
    std::string presented = req.get_header_value("X-Rvprep-Token");
    if (presented.empty()) presented = cookie_value(req, "rvprep_token");
    if (!same_secret(presented, token_)) {
        if (req.path == "/") {
            res.status = 403;
            res.set_content("<!doctype html><meta charset=utf-8><title>rvprep</title>"
                            "<p>Open the URL that <code>rvprep serve</code> printed: it carries the access token.",
                            "text/html; charset=utf-8");
        } else {
            send_error(res, 403, "missing or wrong access token");
        }
        return false;
    }
    return true;
}

std::shared_ptr<OpenImage> Server::image(const std::string& relative, std::string& error) {
    const std::string real = folder_.existing_file(relative, error);
    if (real.empty()) return nullptr;
    // Read before the file is opened: if it is rewritten meanwhile, the stored time is older than
    // the file's and the next request opens it afresh.
    const long long mtime = modified(real);
    {
        // The lock is dropped before the file is opened, so a slow open holds up no request for
        // another image. Two requests may then open the same file at once; the later one's entry
        // stays, and the other lives as long as its request.
        std::lock_guard<std::mutex> lock(images_m_);
        auto it = images_.find(real);
        if (it != images_.end() && it->second->mtime == mtime) return it->second;
    }
    rvx* raw = nullptr;
    if (rvOpenRvxFileForReadWrite(real.c_str(), &raw) != RVX_OK) {
        error = "cannot open " + relative + ": " + rvGetLastErrorText();
        return nullptr;
    }
    auto o = std::make_shared<OpenImage>();
    o->relative = relative;
    o->real = real;
    o->mtime = mtime;
    o->img = store::UniqueImage(raw, store::Closer{true});
    o->stretch = gray_stretch(raw);
    std::lock_guard<std::mutex> lock(images_m_);
    images_[real] = o;
    return o;
}

std::shared_ptr<OpenImage> Server::image_of(const httplib::Request& req, const json* body, std::string& error) {
    std::string path;
    // A string path in the body wins over the query. If neither names one, path stays empty and
    // the folder refuses it with its own message.
    if (body && body->contains("path") && (*body)["path"].is_string()) path = (*body)["path"];
    else if (req.has_param("path")) path = req.get_param_value("path");
    return image(path, error);
}

// A rectangle [left, top, right, bottom] of the request, inside the image.
bool read_rect(const json& body, rvx* img, CLRect& rect, std::string& error) {
    long lines = 0, cells = 0;
    rvGetLines(img, &lines);
    rvGetLineCells(img, &cells);
    // No rectangle, or null, means the whole image.
    if (!body.contains("rect") || body["rect"].is_null()) {
        rect.SetRect(0, 0, cells, lines);
        return true;
    }
    const json& r = body["rect"];
    if (!r.is_array() || r.size() != 4) {
        error = "rect must be [left, top, right, bottom]";
        return false;
    }
    long v[4];
    for (size_t k = 0; k < 4; ++k) {
        if (!r[k].is_number_integer()) {
            error = "rect must hold four integers";
            return false;
        }
        v[k] = r[k].get<long>();
    }
    // Right and bottom are exclusive. For 100 cells by 80 lines, [90, 0, 100, 80] is accepted,
    // [90, 0, 101, 80] reaches outside, and [5, 5, 5, 9] is refused as empty.
    if (v[0] < 0 || v[1] < 0 || v[2] > cells || v[3] > lines || v[0] >= v[2] || v[1] >= v[3]) {
        error = "the rectangle [" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
                ", " + std::to_string(v[3]) + "] is not inside the image of " + std::to_string(cells) + " x " +
                std::to_string(lines) + " cells";
        return false;
    }
    rect.SetRect(v[0], v[1], v[2], v[3]);
    return true;
}

std::shared_ptr<OpenImage> Server::image_and_rect(const json& body, CLRect& rect, httplib::Response& res) {
    std::string error;
    // An empty request makes the body the only source of the path.
    httplib::Request none;
    auto o = image_of(none, &body, error);
    if (!o) {
        send_error(res, 404, error);
        return nullptr;
    }
    if (!read_rect(body, o->img.get(), rect, error)) {
        send_error(res, 400, error);
        return nullptr;
    }
    return o;
}

// The rectangle of a view [x0, y0, x1, y1] (cells, y downward) with a
// margin, through _rvGetRvxViewRect and a window that shows that area.
bool view_rect(const json& body, rvx* img, CLRect& rect, std::string& error) {
    // The caller must have seen the key "view", because operator[] on a const object cannot add a
    // missing one.
    const json& v = body["view"];
    if (!v.is_array() || v.size() != 4 || !std::all_of(v.begin(), v.end(), [](const json& x) { return x.is_number(); })) {
        error = "view must be [x0, y0, x1, y1] in cells";
        return false;
    }
    const long margin = body.value("margin", 0L);
    if (margin < 0 || margin > 1000000) {
        error = "margin must lie in 0 to 1000000 cells";
        return false;
    }
    long lines = 0;
    rvGetLines(img, &lines);
    double c[4];
    for (size_t k = 0; k < 4; ++k) c[k] = std::clamp(v[k].get<double>(), -1e12, 1e12);
    HWND__ window;
    // The window's area counts lines upward from the image's bottom edge.
    window.visible = D_RECT{c[0], static_cast<double>(lines) - c[3], c[2], static_cast<double>(lines) - c[1]};
    // With 100 lines, a view from y = 10 to 30 is shown in the window as 70 to 90. The margin is
    // passed once for each direction.
    _rvGetRvxViewRect(&window, img, rect, margin, margin, 1);
    if (rect.IsRectEmpty()) {
        error = "the view shows no cell of the image";
        return false;
    }
    return true;
}

void Server::files(const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const auto& e : folder_.list()) {
        // A name without a dot gives an empty extension. A dot in a folder name alone, as in
        // a.b/c, gives ".b/c", which matches no type, so the file is left out.
        const std::string ext = e.path.substr(std::min(e.path.rfind('.'), e.path.size()));
        std::string lower;
        for (char c : ext) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char* type = lower == ".tem" || lower == ".json" ? "template"
                           : lower == ".rvx" || lower == ".tif" || lower == ".tiff" || lower == ".png" ||
                                   lower == ".jpg" || lower == ".jpeg"
                               ? "image"
                               : nullptr;
        if (type) list.push_back(json{{"path", e.path}, {"size", e.size}, {"type", type}});
    }
    send_json(res, json{{"root", folder_.root()}, {"files", list}});
}

void Server::tile(const httplib::Request& req, httplib::Response& res) {
    std::string error;
    auto o = image_of(req, nullptr, error);
    if (!o) return send_error(res, 404, error);
    Sampling s;
    int z = 0;
    long tx = 0, ty = 0;
    // stoi() and stol() throw on missing, non-numeric or too large text; all of these end in one
    // 400.
    try {
        z = std::stoi(req.get_param_value("z"));
        tx = std::stol(req.get_param_value("x"));
        ty = std::stol(req.get_param_value("y"));
    } catch (const std::exception&) {
        return send_error(res, 400, "a tile needs z, x and y as integers");
    }
    if (!tile_sampling(o->img.get(), z, tx, ty, s)) return send_error(res, 404, "no such tile");
    long bands[3] = {0, 1, 2};
    const auto rgb = render_rgb(o->img.get(), s, o->stretch, bands);
    res.set_header("Cache-Control", "private, max-age=3600");
    res.set_content(encode_png(rgb.data(), s.width, s.height, 3), "image/png");
}

void Server::histogram(const json& body, httplib::Response& res) {
    CLRect rect;
    auto o = image_and_rect(body, rect, res);
    if (!o) return;
    std::string error;
    const std::string space = body.value("space", std::string("rgb"));
    // Must exist before the histogram call, so that message boxes the library raises land in
    // quiet.box and go out with the reply.
    QuietScope quiet;
    json out;
    std::string svg;
    if (!channel_histograms(o->img.get(), space, rect, out, svg, error)) return send_error(res, 400, error);
    out["svg"] = svg;
    out["messages"] = quiet.box.messages;
    send_json(res, out);
}

void Server::census(const json& body, httplib::Response& res) {
    CLRect rect;
    auto o = image_and_rect(body, rect, res);
    if (!o) return;
    std::string error;
    long code = 0;
    rvGetBandsInfo(o->img.get(), &code);
    if (code != RVX_BANDS_LUT) return send_error(res, 400, "the census needs a colour-table image");
    QuietScope quiet;
    tagRVXCLRSINFO info{};
    if (!_rvStatColorInfo(o->img.get(), 0, &info, &rect)) {
        _rvFreeClrsInfo(&info);
        return send_error(res, 500, "the census failed");
    }
    // Nodata cells are counted apart, as the command's census does.
    const rvprep::host::NodataRule rule = rvprep::host::nodata_rule(o->img.get(), {0});
    const long long nodata = rvprep::host::count_nodata(o->img.get(), rule, &rect).nodata;
    // Counted first, then taken out of info, so the colour list below no longer includes nodata
    // cells and they appear only in their own total.
    rvprep::host::remove_nodata(info, rule, nodata);
    json colours = json::array();
    for (int32_t k = 0; k < info.colorCount; ++k) {
        // Two numberings meet here: k is the place in the list of found colours, i the entry in
        // the colour table. Cell counts go by k; red, green and blue go by i.
        const int32_t i = info.colorIndex[k];
        colours.push_back(json{{"index", i},
                               {"rgb", {info.lutRed[i], info.lutGreen[i], info.lutBlue[i]}},
                               {"cells", info.colorCells[k]}});
    }
    json out{{"area", info.area},         {"peak", info.peakCount}, {"lut_size", info.lutSize},
             {"colours", colours},          {"nodata_cells", nodata}};
    _rvFreeClrsInfo(&info);
    send_json(res, out);
}

// The kept cells of a layer over the cells of the view: the view is sampled
// at the screen's resolution into a small RGB image, and the segmentation
// kernel runs on it, so each pixel is the kernel's result for its cell.
// The layers of a request's "template", checked; false after the answer
// (400) that says what is wrong with them.
bool request_layers(const json& body, Layers& layers, httplib::Response& res) {
    try {
        // at() throws when "template" is missing, so that case ends in the same 400 as a malformed
        // one. The parser takes text, hence the dump().
        layers_from_json(body.at("template").dump(), layers.list);
        check_template(layers.list);
    } catch (const std::exception& e) {
        send_error(res, 400, std::string("template: ") + e.what());
        return false;
    }
    return true;
}

void Server::preview(const json& body, httplib::Response& res) {
    CLRect rect;
    std::shared_ptr<OpenImage> o;
    // Two ways to name the area: "view" may reach past the image and is clipped, while "rect" must
    // lie inside and is refused otherwise.
    if (body.contains("view")) {
        // The page's visible area, in cells from the top-left and possibly
        // beyond the image: the library's view rectangle widens it by the
        // margin and limits it to the image, as a desktop view would.
        std::string error;
        httplib::Request none;
        o = image_of(none, &body, error);
        if (!o) return send_error(res, 404, error);
        if (!view_rect(body, o->img.get(), rect, error)) return send_error(res, 400, error);
    } else {
        o = image_and_rect(body, rect, res);
        if (!o) return;
    }
    std::string error;
    const int max_w = body.value("width", 1600), max_h = body.value("height", 1000);
    if (max_w <= 0 || max_h <= 0 || max_w > 8192 || max_h > 8192)
        return send_error(res, 400, "width and height must lie in 1 to 8192");
    Sampling s;
    if (!view_sampling(o->img.get(), rect.left, rect.top, rect.right, rect.bottom, max_w, max_h, s))
        return send_error(res, 400, "the view is not inside the image");
    Layers layers;
    if (!request_layers(body, layers, res)) return;
    const int layer = body.value("layer", 0);
    // Positions count from 0, so with three layers 0 to 2 are valid. FindIndex() below relies on
    // this check.
    if (layer < 0 || layer >= layers.list.GetCount()) return send_error(res, 400, "no layer at that position");
    long bands[3] = {0, 1, 2};
    // The kernel sees only this reduced copy, so a preview's cost follows the picture's size and
    // not the size of the source.
    store::UniqueImage small = sample_colours(o->img.get(), s, bands);
    rvx* out = nullptr;
    if (!small || rvCreateNewRvxFileForReadWrite(nullptr, &out, 0, s.height, s.width, 3, RVX_BANDS_RGB) != RVX_OK)
        return send_error(res, 500, "not enough memory for the preview");
    store::UniqueImage kept(out);
    QuietScope quiet;
    CSegLayInfo* info = static_cast<CSegLayInfo*>(layers.list.GetAt(layers.list.FindIndex(layer)));
    const int own = static_cast<int>(info->m_SegOperLst.GetCount());
    if (!_rvHistoBasedClrSeg(small.get(), out, &layers.list, layer, bands, 0, nullptr, own)) {
        json messages = quiet.box.messages;
        return send_json(res,
                         json{{"error", "the layer keeps nothing: it has no condition, or its parents loop"},
                              {"messages", messages}},
                         400);
    }
    const std::vector<uint8_t> rgb = interleave_rgb(out);
    // The area shown can differ from the one asked for, through the margin and the clipping, so
    // the headers tell the page where to lay the picture and how coarsely it was sampled.
    res.set_header("X-Rvprep-Step", std::to_string(s.step));
    res.set_header("X-Rvprep-Rect", std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                        std::to_string(rect.right) + "," + std::to_string(rect.bottom));
    res.set_content(encode_png(rgb.data(), s.width, s.height, 3), "image/png");
}

void Server::template_save(const json& body, httplib::Response& res) {
    std::string error, path;
    if (body.contains("path") && body["path"].is_string() && !body["path"].get<std::string>().empty()) {
        path = folder_.output_file(body["path"], error);
        if (path.empty()) return send_error(res, 400, error);
    }
    Layers layers;
    if (!request_layers(body, layers, res)) return;
    // A .json name takes the layers as the command's JSON text.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
        const std::string text = layers_to_json(layers.list) + "\n";
        if (!write_file_atomically(path, text.data(), text.size(), &error)) return send_error(res, 500, error);
        return send_json(res, json{{"saved", true}, {"path", relative_to(folder_, path)}, {"messages", json::array()}});
    }
    // Without a name the library asks its file dialog, which is the page's
    // file panel: this request waits for the page's answer.
    QuietScope quiet;
    JobDialog dialog(broker_, folder_);
    // Set up after quiet, so it is the inner context: its dialog, which asks the page, takes the
    // place of quiet's, which answers false at once.
    ScopedCallContext ask(CallContext{nullptr, nullptr, nullptr, &dialog, nullptr, nullptr});
    CString name(path.c_str());
    // The name goes in by address because the library writes the chosen path into it; the reply
    // below reads it back from there.
    const int ok = _rvSaveSegTem(&layers.list, &name);
    json out{{"saved", ok == 1}, {"messages", quiet.box.messages}};
    if (ok) out["path"] = relative_to(folder_, name.str());
    else out["error"] = path.empty() ? "no file was chosen; nothing was saved" : "the template could not be written";
    send_json(res, out, ok ? 200 : path.empty() ? 409 : 500);
}

void Server::template_open(const json& body, httplib::Response& res) {
    std::string error;
    const std::string path = folder_.existing_file(body.value("path", std::string()), error);
    if (path.empty()) return send_error(res, 400, error);
    const bool is_json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
    Layers layers;
    QuietScope quiet;
    if (is_json) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            layers_from_json(text.str(), layers.list);
        } catch (const std::exception& e) {
            return send_error(res, 400, std::string("template: ") + e.what());
        }
    } else if (!_rvReadSegTem(&layers.list, CString(path.c_str()))) {
        return send_json(res, json{{"error", "not a template file the library can read"}, {"messages", quiet.box.messages}},
                         400);
    }
    send_json(res, json{{"template", json::parse(layers_to_json(layers.list))}, {"messages", quiet.box.messages}});
}

void Server::start_job(const json& body, httplib::Response& res) {
    // Held to the end of the function, so that two requests at once cannot both find the place
    // free and start a job.
    std::lock_guard<std::mutex> lock(job_m_);
    if (job_ && job_->running) return send_error(res, 409, "a job is running: wait for it or stop it");
    // The last job has cleared running but its thread object is still joinable, and it must be
    // joined before job_ is overwritten below. The wait is short, as clearing running is the
    // thread's last statement.
    if (job_ && job_->thread.joinable()) job_->thread.join();
    std::string error;
    httplib::Request none;
    json src_body{{"path", body.value("source", std::string())}};
    auto src = image_of(none, &src_body, error);
    if (!src) return send_error(res, 400, error);
    const std::string output = folder_.output_file(body.value("output", std::string()), error);
    if (output.empty()) return send_error(res, 400, error);
    JobRequest request;
    request.op = body.value("op", std::string());
    request.params = body.value("params", json::object());
    // Arguments are checked before the thread exists, so a mistake is answered with 400 here
    // instead of as a failed job later.
    if (!check_job(request, src->real, output, error)) return send_error(res, 400, error);

    auto job = std::make_unique<Job>();
    job->id = next_job_++;
    job->op = request.op;
    job->source = src->relative;
    job->output = body["output"];
    // Set before the thread starts: set afterwards, it could overwrite the false of a job that had
    // already ended.
    job->running = true;
    // The plain pointer stays valid when the unique_ptr moves into job_, because the Job itself
    // does not move; the Job outlives its thread, which is joined before the Job is replaced.
    Job* j = job.get();
    const std::string out_rel = job->output;
    // What comes from this request is captured by value, as the handler can return long before the
    // job ends. The copy of src keeps the source image open even if the cache replaces it.
    job->thread = std::thread([this, j, src, request, output, out_rel] {
        JobProgress progress(broker_);
        JobBox box(broker_);
        JobDialog dialog(broker_, folder_);
        ScopedCallContext scope(CallContext{&progress, &j->stop, &box, &dialog, nullptr, nullptr});
        const auto t0 = std::chrono::steady_clock::now();
        JobReport report;
        report.cancelled = [&box] { return box.cancelled; };
        int ok = 0;
        // An exception that left the thread function would end the whole program, so it becomes a
        // status line and ok stays 0.
        try {
            ok = run_job_request(request, src->real, output, report);
        } catch (const std::exception& e) {
            report.status.push_back(e.what());
        }
        struct stat st {};
        const bool written = ::stat(output.c_str(), &st) == 0;
        // Compared only after success; -1, which also stands for a different shape, leaves
        // "changed" out of the event.
        const long changed = ok == 1 && written ? changed_cells(src->img.get(), output) : -1;
        json done{{"type", "done"},
                  {"job", j->id},
                  {"op", request.op},
                  {"ok", ok == 1 && written},
                  {"stopped", j->stop.requested()},
                  {"output", written && ok ? out_rel : ""},
                  {"status", report.status},
                  {"exit_code", report.exit_code},
                  {"seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()},
                  {"messages", box.messages}};
        if (changed >= 0) done["changed"] = changed;
        // The order matters: result is complete before running turns false, so whoever sees the
        // job as ended can read it.
        j->result = done;
        broker_.post(done);
        j->running = false;
    });
    // The thread is already at work here, so its first events can carry lower numbers than
    // "started".
    broker_.post(json{{"type", "started"}, {"job", job->id}, {"op", job->op}, {"output", job->output}});
    send_json(res, json{{"job", job->id}}, 202);
    job_ = std::move(job);
}

void Server::answer(const json& body, httplib::Response& res) {
    if (!body.contains("question_id") || !body["question_id"].is_number_integer())
        return send_error(res, 400, "an answer needs question_id");
    std::optional<json> value;
    // A missing answer, null and "cancel" all become an empty value, which ask() hands to the job
    // as Cancel; other JSON is passed on as it came.
    if (body.contains("answer") && !body["answer"].is_null() && body["answer"] != "cancel") value = body["answer"];
    if (!broker_.answer(body["question_id"].get<long>(), value))
        return send_error(res, 409, "that question is no longer waiting");
    send_json(res, json{{"answered", true}});
}

void Server::events(const httplib::Request& req, httplib::Response& res) {
    long after = 0;
    // A browser's event stream sends Last-Event-ID by itself when it reconnects, while the URL
    // still holds the old "after", so the header goes first. Text that is no number gives 0, which
    // asks for all the events still kept.
    if (req.has_header("Last-Event-ID")) after = std::atol(req.get_header_value("Last-Event-ID").c_str());
    else if (req.has_param("after")) after = std::atol(req.get_param_value("after").c_str());
    // Paired with the disconnected() in the release callback below; while the count is above 0 a
    // question may wait without limit.
    broker_.connected();
    // Shared because the provider is called again and again after this function has returned and
    // must remember the last number sent.
    auto last = std::make_shared<long>(after);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, last](size_t, httplib::DataSink& sink) {
            // Waits at most a second, then a comment line goes out if there are no events. Writing
            // regularly is how a closed connection is noticed: the write fails, and the stream
            // ends.
            const auto batch = broker_.since(*last, std::chrono::milliseconds(1000));
            std::string text;
            for (const auto& e : batch) {
                // The blank line ends an event. dump() without indentation puts the JSON on one
                // line, as a single data field requires.
                text += "id: " + std::to_string(e.first) + "\ndata: " + e.second.dump() + "\n\n";
                *last = e.first;
            }
            if (text.empty()) text = ": keep-alive\n\n";
            return sink.write(text.data(), text.size());
        },
        [this](bool) { broker_.disconnected(); });
}

void Server::routes() {
    // Runs before route matching, for the page's own files as well as the API; Handled stops the
    // request there.
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return gate(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    for (const Asset* a = assets(); a->path; ++a) {
        const Asset asset = *a;
        http_.Get(asset.path, [asset](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-cache");
            res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.type);
        });
    }
    auto with_body = [this](void (Server::*fn)(const json&, httplib::Response&)) {
        return [this, fn](const httplib::Request& req, httplib::Response& res) {
            json body;
            try {
                body = json::parse(req.body);
            } catch (const std::exception&) {
                return send_error(res, 400, "the request body is not JSON");
            }
            if (!body.is_object()) return send_error(res, 400, "the request body must be a JSON object");
            // Reading a field as the wrong type throws, for example a string as "width", and is
            // answered here as a 400.
            try {
                (this->*fn)(body, res);
            } catch (const std::exception& e) {
                send_error(res, 400, e.what());
            }
        };
    };
    http_.Get("/api/files", [this](const httplib::Request& q, httplib::Response& r) { files(q, r); });
    http_.Get("/api/info", [this](const httplib::Request& q, httplib::Response& r) {
        std::string error;
        auto o = image_of(q, nullptr, error);
        if (!o) return send_error(r, 404, error);
        send_json(r, describe(*o));
    });
    http_.Get("/api/tile", [this](const httplib::Request& q, httplib::Response& r) { tile(q, r); });
    http_.Get("/api/spaces", [](const httplib::Request&, httplib::Response& r) { send_json(r, space_table()); });
    http_.Post("/api/histogram", with_body(&Server::histogram));
    http_.Post("/api/census", with_body(&Server::census));
    http_.Post("/api/preview", with_body(&Server::preview));
    http_.Post("/api/template/save", with_body(&Server::template_save));
    http_.Post("/api/template/open", with_body(&Server::template_open));
    http_.Post("/api/job", with_body(&Server::start_job));
    // Gives a page that loads in the middle of a job the job's state, the questions still open and
    // the last event number in one reply.
    http_.Get("/api/job", [this](const httplib::Request&, httplib::Response& r) {
        std::lock_guard<std::mutex> lock(job_m_);
        json pending = json::array();
        for (auto& q : broker_.pending()) pending.push_back(q);
        if (!job_) return send_json(r, json{{"job", nullptr}, {"seq", broker_.last()}, {"pending", pending}});
        send_json(r, json{{"job", job_->id},
                          {"seq", broker_.last()},
                          {"pending", pending},
                          {"op", job_->op},
                          {"running", job_->running.load()},
                          {"output", job_->output},
                          {"result", job_->result}});
    });
    http_.Post("/api/job/stop", [this](const httplib::Request&, httplib::Response& r) {
        std::lock_guard<std::mutex> lock(job_m_);
        if (!job_ || !job_->running) return send_error(r, 409, "no job is running");
        // Only a request: the reply does not wait for the job to end, and the closing event
        // reports whether it was stopped.
        job_->stop.request();
        send_json(r, json{{"stopping", job_->id}});
    });
    http_.Post("/api/answer", with_body(&Server::answer));
    http_.Get("/api/events", [this](const httplib::Request& q, httplib::Response& r) { events(q, r); });
}

int Server::run() {
    // Signals are taken by one thread of ours, so that every other thread
    // (the server's pool, the job) runs with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Done before this function starts its threads, as new threads inherit the mask; sigwait()
    // also needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    routes();
    http_.set_payload_max_length(64 * 1024 * 1024);
    // Both branches end in a positive port, or in a value of 0 or less for failure; with port 0
    // the system's choice is returned.
    const int port = options_.port > 0 ? (http_.bind_to_port(options_.bind.c_str(), options_.port) ? options_.port : -1)
                                       : http_.bind_to_any_port(options_.bind.c_str());
    if (port <= 0) {
        std::fprintf(stderr, "rvprep serve: cannot listen on %s:%d\n", options_.bind.c_str(), options_.port);
        return 1;
    }
    // An address with colons is an IPv6 one and needs brackets: ::1 on port 8150 gives [::1]:8150.
    const std::string authority = (options_.bind.find(':') != std::string::npos ? "[" + options_.bind + "]"
                                                                                  : options_.bind) +
                                  ":" + std::to_string(port);
    // Filled in only now because the real port is known only after binding, and before listening
    // starts, since gate() reads the list without a lock and takes its first entry.
    hosts_ = {authority};
    if (options_.bind == "127.0.0.1") {
        hosts_.push_back("localhost:" + std::to_string(port));
    }
    const std::string url = "http://" + authority + "/?token=" + token_;

    std::atomic<bool> done{false};
    // Sleeps until SIGINT or SIGTERM arrives, then stops the server, which lets the listener's
    // thread finish. When the server has ended by itself, done is set and the signal sent below
    // only wakes this thread.
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        if (!done) http_.stop();
    });
    // Listens on a thread of its own so that this one can wait until the server is up before it
    // gives out the URL.
    std::thread listener([&] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (options_.on_listening) options_.on_listening(url);
    else {
        std::printf("rvprep serve: serving %s\nOpen %s\n", folder_.root().c_str(), url.c_str());
        std::fflush(stdout);
    }
    if (options_.open_browser) {
        const pid_t child = fork();
        if (child == 0) {
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    listener.join();
    done = true;
    // Comes before the join below: a job waiting in ask() for the page would otherwise hold up the
    // end, and shutdown() answers it with Cancel.
    broker_.shutdown();
    {
        std::lock_guard<std::mutex> lock(job_m_);
        if (job_) {
            job_->stop.request();
            if (job_->thread.joinable()) job_->thread.join();
        }
    }
    // Wakes the waiter if it is still in sigwait(); the signal is blocked in that thread, so it is
    // taken there and does not kill the process.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

}  // namespace

// Failures thrown while setting up, such as a folder that does not exist, become a line on stderr
// and exit code 1.
int serve(const ServeOptions& options) {
    try {
        Server server(options, Folder(options.dir));
        return server.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rvprep serve: %s\n", e.what());
        return 1;
    }
}

}  // namespace rvprep::web
