/*
 * Turns requests of the page into calls of the host support layer. Histograms and the colour space
 * table are answered directly as JSON and SVG. A job goes through two stages that share
 * make_call(): check_job() builds and completes the call without running it, and run_job_request()
 * builds it again and hands it to the registry. For a segmentation both stages take the layers out
 * of the parameters, and the second writes them to a temporary template file, because the
 * registry's operation reads its template from a path.
 */
#include "ops.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "context.h"
#include "dc_svg.h"
#include "histo.h"
#include "images.h"
#include "registry.h"
#include "spaces.h"
#include "templates.h"
#include "texts.h"

namespace rvprep::web {

using json = nlohmann::json;

const char* kind_name(long bandsInfo) { return host::kind_name(bandsInfo); }

std::string english_text(const char* text) { return text ? host::translate(text, host::Language::english) : ""; }

json space_table() {
    json out = json::array();
    for (int k = 0; k < host::space_count(); ++k) {
        const host::SpaceName& s = host::spaces()[k];
        // Gray is left out here and refused by channel_histograms(), so the page is offered no
        // space that the histogram would reject.
        if (s.space == CLR_GRAY) continue;
        out.push_back(json{{"name", s.name}, {"value", static_cast<int>(s.space)},
                           {"channels", {s.channels[0], s.channels[1], s.channels[2]}}});
    }
    return out;
}

bool channel_histograms(rvx* img, const std::string& space, const CLRect& rect, json& out, std::string& svg,
                        std::string& error) {
    const host::SpaceName* known = host::find_space(space);
    // "band" is accepted without a table entry, so known may be null past this point; only the
    // name is used from here on.
    if (space != "band" && (!known || known->space == CLR_GRAY)) {
        error = "unknown colour space '" + space + "': take one of";
        for (int k = 0; k < host::space_count(); ++k)
            if (host::spaces()[k].space != CLR_GRAY) error += std::string(" ") + host::spaces()[k].name;
        error += ", or band";
        return false;
    }
    host::HistoRequest r;
    r.space = space;
    r.has_rect = true;
    r.rect = rect;
    host::Histograms h;
    if (!host::compute_histograms(img, r, h, error)) {
        if (error.empty()) error = "the statistic failed for space " + space;
        return false;
    }
    svg = host::histogram_svg(h, space);
    out = json{{"space", h.space}, {"channels", host::histograms_json(h)}};
    return true;
}

void check_template(LayerList& list) {
    long position = 0;
    for (POSITION p = list.GetHeadPosition(); p;) {
        CSegLayInfo* l = list.GetNext(p);
        // Counted before the null test, so the number in a message is the entry's place in the
        // list, starting at 1.
        ++position;
        if (!l) continue;
        // A condition on another channel would never hold: refuse it here.
        for (POSITION c = l->m_SegOperLst.GetHeadPosition(); c;) {
            const CSegOper* op = l->m_SegOperLst.GetNext(c);
            if (op && (op->m_nChannel < 0 || op->m_nChannel > 2))
                throw std::runtime_error("layer " + std::to_string(position) + ": channel " +
                                         std::to_string(op->m_nChannel) + " does not exist (0, 1 or 2)");
        }
        // A parent equal to or below the layer's own number passes: layer 3 may name 1 or 3, but 4
        // throws.
        if (l->m_nParentNo > l->m_nLayerNo)
            throw std::runtime_error("layer " + std::to_string(position) + " (number " + std::to_string(l->m_nLayerNo) +
                                     ") names parent " + std::to_string(l->m_nParentNo) +
                                     ", above its own number; template files cannot hold that");
    }
}

namespace {

const char* const kJobs[] = {"segment", "clean-binary", "deburr", "clean-colour", "quantize", "gray", "smooth"};

// The page's template as a file the segmentation can read, removed when
// the job ends.
class TemplateFile {
public:
    explicit TemplateFile(const json& layers) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rvprep-serve-XXXXXX.tem";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkstemps() replaces the six X in place, which is why the name sits in a writable buffer
        // ending in a zero byte; 4 is the length of the ".tem" suffix it must leave alone.
        const int fd = ::mkstemps(name.data(), 4);
        if (fd < 0) throw std::runtime_error("cannot make a temporary template file");
        ::close(fd);
        path_ = name.data();
        Layers list;
        layers_from_json(layers.dump(), list.list);
        check_template(list.list);
        // The save notice is not the job's: nobody sees it.
        struct Silent final : MessageBoxHook {
            int show(const char*, unsigned, unsigned) override { return IDOK; }
        } silent;
        ScopedCallContext quiet(CallContext{nullptr, nullptr, &silent, nullptr, nullptr, nullptr});
        CString cname(path_.c_str());
        if (!_rvSaveSegTem(&list.list, &cname)) throw std::runtime_error("cannot write the temporary template");
    }
    ~TemplateFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The call of the registry for a job; `templ` names the template file of a
// segmentation.
bool make_call(const JobRequest& r, const std::string& input, const std::string& output, const std::string& templ,
               host::Call& call, std::string& error) {
    // This list is asked before the registry, so an operation that the registry knows but the list
    // lacks cannot be started by the page.
    if (std::none_of(std::begin(kJobs), std::end(kJobs), [&](const char* k) { return r.op == k; })) {
        error = "unknown job '" + r.op + "'";
        return false;
    }
    if (!r.params.is_object()) {
        error = "params must be an object";
        return false;
    }
    const host::Operation* op = host::registry().find(r.op);
    if (!op) {
        error = "this build has no operation '" + r.op + "'";
        return false;
    }
    call.operation = r.op;
    call.args = r.params;
    // Set after the page's parameters are copied, so an "input", "output" or, for a segmentation,
    // "template" among them is overwritten by the caller's path.
    call.args["input"] = input;
    call.args["output"] = output;
    if (r.op == "segment") call.args["template"] = templ;
    return host::complete(*op, call, error);
}

// The page's context for a registry call: status lines are kept for the
// page; questions come from the page through the message box hook.
class JobContext final : public host::Context {
public:
    explicit JobContext(JobReport& report) : report_(report) {}
    void print(const std::string& text) override { report_.status.push_back(text); }
    void status(const std::string&, const std::string& text) override { report_.status.push_back(text); }
    // An unset callback counts as not cancelled.
    bool cancelled() const override { return report_.cancelled && report_.cancelled(); }

private:
    JobReport& report_;
};

}  // namespace

bool check_job(const JobRequest& r, const std::string& input, const std::string& output, std::string& error) {
    // The key must be known to exist here: operator[] on a const JSON object has no defined result
    // for a missing key.
    if (r.op == "segment" && !(r.params.is_object() && r.params.contains("template"))) {
        error = "segment needs the layers as \"template\"";
        return false;
    }
    host::Call call;
    JobRequest plain = r;
    if (r.op == "segment") {
        try {
            Layers list;
            layers_from_json(r.params["template"].dump(), list.list);
            check_template(list.list);
        } catch (const std::exception& e) {
            error = std::string("template: ") + e.what();
            return false;
        }
        plain.params.erase("template");
    }
    // The check writes no template file; a fixed name fills the argument, and the real path is
    // made only when the job runs.
    return make_call(plain, input, output, "page.tem", call, error);
}

int run_job_request(const JobRequest& r, const std::string& input, const std::string& output, JobReport& report) {
    std::string error;
    // Held until this function returns, so the template file outlives host::run() and is deleted
    // on every way out.
    std::unique_ptr<TemplateFile> templ;
    JobRequest plain = r;
    if (r.op == "segment") {
        templ = std::make_unique<TemplateFile>(r.params.at("template"));
        plain.params.erase("template");
    }
    host::Call call;
    if (!make_call(plain, input, output, templ ? templ->path() : "", call, error)) {
        report.status.push_back(error);
        report.exit_code = host::kExitUsage;
        return 0;
    }
    JobContext context(report);
    // find() cannot return null here: make_call() has already looked up the same name.
    report.exit_code = host::run(*host::registry().find(r.op), call, context);
    return report.exit_code == host::kExitOk ? 1 : 0;
}

}  // namespace rvprep::web
