// demo: the whole preprocessing of a scanned map on a generated sample.
//
// Plan:
//  1. Generate the sample map and save it as PNG (to look at) and GeoTIFF
//     (with its control points).
//  2. Quantize it to 16 colours, clean the colour-table result, and take the
//     census of the colours left.
//  3. Build a two-layer template (ink, then blue ink under it), save it as
//     .tem and JSON, and segment the map by the blue layer.
//  4. Turn the kept cells into a binary band, clean it, and remove burrs.
//  5. Convert the map to gray and smooth the gray band.
//  6. Count RGB, HSV and gray histograms and draw them as SVG.
//  7. Cut the same crop out of the colour and binary results, enlarged.
//  8. Write index.html with every image side by side, the crops, the
//     histograms, the census and the figures (cells, time per step).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "cleaning.h"
#include "context.h"
#include "demo_vectors.h"
#include "filters.h"
#include "histo.h"
#include "images.h"
#include "operations.h"
#include "quantize.h"
#include "safe_files.h"
#include "sample.h"
#include "templates.h"

namespace rvprep::host {

namespace {

using Clock = std::chrono::steady_clock;

// A full crop becomes an image of 480 x 360 cells: 120 x 4 by 90 x 4. The page's text quotes the
// same constants, so it follows a change here.
constexpr long kZoomCells = 120, kZoomLines = 90, kZoomScale = 4;

// One finished step, used both for its picture on the page and for its row in the table of
// figures. `cells` stays 0 for steps whose work is not measured in cells, such as saving the
// template.
struct Step {
    std::string name, output, what;
    long cells = 0;
    double ms = 0;
};

// Built by listing its members in order (`Demo d{ctx, dir, {}, {}}`), so reordering the fields
// breaks run_demo. The context is held by reference and must outlive it.
struct Demo {
    Context& ctx;
    std::string dir;
    std::vector<Step> steps;
    std::string failure;

    std::string at(const std::string& name) const { return dir + "/" + name; }

    // Runs one step, timing it; false (with the reason kept) when it fails.
    template <class F>
    bool step(const std::string& name, const std::string& output, const std::string& what, long cells, F&& f) {
        const auto t0 = Clock::now();
        // Library calls return an int and the lambdas may pass it on; nonzero counts as success.
        const bool ok = f();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!ok) {
            failure = name;
            return false;
        }
        // Only successful steps are recorded, so the page never links to the output of a step that
        // failed.
        steps.push_back({name, output, what, cells, ms});
        ctx.status("demo", format("%-13s %-22s %9ld cells %9.1f ms", name.c_str(), output.c_str(), cells, ms));
        return true;
    }
};

// Opens a file and makes sure it has the kind the next step needs, whatever kind the file itself
// gives. Returns null when it cannot be opened.
Image open_as(Context& ctx, const std::string& path, long bandsInfo) {
    Image img = open_input(ctx, "demo", path, std::nullopt);
    if (img && shape(img.get()).bands_info != bandsInfo) {
        // Setting the kind alters the image in memory, so the change flag is cleared afterwards to
        // keep this from counting as an edit.
        rvSetBandsInfoOfRvx(img.get(), bandsInfo);
        _rvSetChangeFlag(img.get(), 0);
    }
    return img;
}

// A layer of the given number under its parent (0: none), without
// conditions yet, at the end of the list.
CSegLayInfo* add_layer(LayerList& list, const char* name, int number, int parent) {
    // The list stores this same pointer, so build_template can still add conditions to the layer
    // through the returned pointer.
    auto* layer = new CSegLayInfo;
    layer->m_strName = name;
    // Parents are named by this number, with 0 meaning none, so layers are numbered from 1.
    layer->m_nLayerNo = number;
    layer->m_nParentNo = parent;
    layer->m_nUserData = 0;
    list.AddTail(layer);
    return layer;
}

// Ink layer: anything darker than the paper. Blue layer, under it: the hue
// and saturation of the river ink.
void build_template(LayerList& list) {
    // The 2 selects V, the third HSV channel: a cell of V 150 passes, one of V 230 counts as
    // paper.
    add_layer(list, "ink (darker than the paper)", 1, 0)->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 2, 0, 0.0, 212.0));
    // Number 2 under parent 1. The segmentation call and the commands count layers from 0 in list
    // order instead, so they call this one layer 1; adding a layer before it would shift that.
    CSegLayInfo* blue = add_layer(list, "river blue", 2, 1);
    // Hue (channel 0) and saturation (channel 1) narrow down what the parent has kept; a dark cell
    // of hue 220 but saturation 0.2 is not river ink.
    blue->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 0, 0, 200.0, 240.0));
    blue->m_SegOperLst.AddTail(new CSegOper(CLR_HSV, 1, 0, 0.45, 1.0));
}

// The ink chain of the demo as one pipeline: `rvprep run pipeline.json
// map.png ink.tif` gives the cells of ink-deburred.png.
const char* const kPipeline =
    "{\"description\": \"the river ink of a scanned map as a clean binary layer\",\n"
    " \"steps\": [\n"
    "  {\"op\": \"segment\", \"template\": \"ink.tem\", \"layer\": 1, \"mask\": true},\n"
    "  {\"op\": \"clean-binary\"},\n"
    "  {\"op\": \"deburr\"}\n"
    " ]}\n";

// The reason for a failed write is dropped, so a caller knows only that it failed and has to word
// its own message.
bool write_text(const std::string& path, const std::string& text) {
    std::string why;
    return write_file_atomically(path, text.data(), text.size(), &why);
}

// The names of the zoomed crops, with the images they are cut from.
const std::pair<const char*, const char*> kZooms[] = {
    {"map.png", "zoom-map.png"},
    {"quantized.png", "zoom-quantized.png"},
    {"quantized-clean.png", "zoom-quantized-clean.png"},
    {"ink-binary.png", "zoom-ink-binary.png"},
    {"ink-clean.png", "zoom-ink-clean.png"},
    {"ink-deburred.png", "zoom-ink-deburred.png"},
};

// Cuts a w x h crop at (x0, y0) out of an image file and writes it enlarged
// `scale` times (each cell a square of cells), keeping kind and colour table,
// so that single cells can be seen.
bool write_zoom(Context& ctx, const std::string& from, const std::string& to, long x0, long y0, long w, long h,
                long scale) {
    Image src = open_input(ctx, "demo", from, std::nullopt);
    if (!src) return false;
    const long cells = shape(src.get()).cells, lines = shape(src.get()).lines;
    // Moves the crop back inside the image: on 1024 cells a 120-cell crop starts at 904 at the
    // latest. On an image of 64 cells the bound is -56, so the start becomes 0 and the width is
    // cut to 64 below.
    x0 = std::max(0L, std::min(x0, cells - w));
    y0 = std::max(0L, std::min(y0, lines - h));
    w = std::min(w, cells);
    h = std::min(h, lines);
    rvx* s = src.get();
    const Shape sh = shape(s);
    rvx* out = nullptr;
    if (rvCreateNewRvxFileForReadWrite(to.c_str(), &out, sh.cell_type, h * scale, w * scale, sh.bands, sh.bands_info) !=
        RVX_OK)
        return false;
    // The integer division repeats each source cell `scale` times both ways: at scale 4, output
    // cells 4 to 7 all read source cell x0 + 1. Nothing is interpolated, so colour indices stay
    // valid.
    for (long b = 0; b < sh.reachable; ++b)
        for (long y = 0; y < h * scale; ++y)
            for (long x = 0; x < w * scale; ++x)
                rvSetCell(out, 0, b, y, x, rvGetCell(s, 0, b, y0 + y / scale, x0 + x / scale));
    // The copied cells of a colour-table image are indices and mean nothing without the table, so
    // it must be copied before the file is closed.
    rvCopyColorLutOfRvx(out, s);
    // Closing finishes the file, so its result is part of the crop's success.
    return rvCloseNewRvxFileForReadWrite(out) == RVX_OK;
}

// The command line that makes a step's file from the other files of the
// folder, run in it (the demo calls the library directly; these commands
// give the same files).
std::string command_line(const std::string& step) {
    // The keys must equal the names given to Demo::step. A step without an entry, such as
    // \"generate\", gets an empty string and the page leaves out its \"made by\" line.
    static const std::pair<const char*, const char*> kCommands[] = {
        {"quantize", "rvprep quantize map.png quantized.png --bits 4"},
        {"clean-colour", "rvprep clean-colour quantized.png quantized-clean.png"},
        {"segment", "rvprep segment map.png ink.png --template ink.tem --layer 1"},
        {"binarize", "rvprep binarize ink.png ink-binary.png"},
        {"clean-binary", "rvprep clean-binary ink-binary.tif ink-clean.png"},
        {"deburr", "rvprep deburr ink-clean.png ink-deburred.png --kind binary"},
        {"gray", "rvprep gray map.png gray.png"},
        {"smooth", "rvprep smooth gray.png smooth.png"},
    };
    for (const auto& [name, cmd] : kCommands)
        if (step == name) return cmd;
    return "";
}

// What colour cleaning does where it does not help.
const char* const kColourCleaningNote =
    "It removes the isolated cells and one-cell lines that quantization leaves in flat areas; text and lines one "
    "cell wide are such lines too and lose cells or vanish, so clean colour tables of areas, and take fine ink "
    "from the binary layers.";

// Works through the input once and writes to a second string, so the & of an inserted entity is
// not escaped again: `a<b & c` becomes `a&lt;b &amp; c`.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// `census_rows` and `vectors_html` go into the page as they are and must already be HTML; step
// names, descriptions and commands are escaped here.
std::string index_html(const Demo& d, long lines, long cells, const std::string& census_rows, double total_ms,
                       const std::string& vectors_html) {
    std::ostringstream h;
    h << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<title>rvprep demo</title>\n<style>\n"
         "body{font-family:sans-serif;margin:24px;color:#222;max-width:1500px}\n"
         ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(340px,1fr));gap:16px}\n"
         "figure{margin:0;border:1px solid #ccc;padding:8px;background:#fafafa}\n"
         "figure img{width:100%;image-rendering:pixelated;border:1px solid #ddd;background:#fff}\n"
         "figcaption{font-size:13px;margin-top:6px}\ntable{border-collapse:collapse;font-size:14px}\n"
         "td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}\nth{background:#eee}\n"
         "td.l{text-align:left}\n.sw{display:inline-block;width:14px;height:14px;border:1px solid #888}\n"
         "</style></head><body>\n";
    h << "<h1>rvprep demo: preprocessing a scanned map</h1>\n<p>A generated sample of " << cells << " &times; " << lines
      << " cells (paper, five inks, strokes one to four cells wide, specks, pin holes, burrs and noise) "
         "went through every step below. Every result is a PNG in this folder; click an image to see it at full "
         "size.</p>\n";
    h << "<h2>Images</h2>\n<div class=\"grid\">\n";
    // The length is tested before the ending because the census has an empty output name, for
    // which size() - 4 would wrap round to a huge position.
    for (const Step& s : d.steps) {
        // One picture per step; the crops (a pattern, not a file) have their own section.
        if (s.output.size() < 4 || s.output.compare(s.output.size() - 4, 4, ".png") != 0 ||
            s.output.find('*') != std::string::npos)
            continue;
        const std::string cmd = command_line(s.name);
        h << "<figure><a href=\"" << s.output << "\"><img src=\"" << s.output << "\" alt=\"" << s.name
          << "\"></a><figcaption><b>" << html_escape(s.name) << "</b>: " << html_escape(s.what) << "<br><code>"
          << s.output << "</code>"
          << (cmd.empty() ? std::string() : "<br>made by <code>" + html_escape(cmd) + "</code>")
          << (s.name == "clean-colour" ? std::string("<br>") + kColourCleaningNote : std::string())
          << "</figcaption></figure>\n";
    }
    h << "</div>\n" << vectors_html;
    h << "<h2>A closer look</h2>\n<p>The same crop of " << kZoomCells << " &times; " << kZoomLines
      << " cells, each cell drawn as a square of " << kZoomScale << " &times; " << kZoomScale
      << ": specks, pin holes and burrs before and after cleaning.</p>\n<div class=\"grid\">\n";
    // The zoom step writes from the same kZooms table, so a crop added there shows up here as
    // well.
    for (const auto& [from, zoom] : kZooms)
        h << "<figure><img src=\"" << zoom << "\" alt=\"" << zoom << "\"><figcaption><code>" << from
          << "</code>, enlarged</figcaption></figure>\n";
    h << "</div>\n<h2>Histograms</h2>\n<div class=\"grid\">\n";
    // These names must match what the histograms step writes, where the first two are put together
    // from \"hist-\" and the colour space.
    const std::pair<const char*, const char*> svgs[] = {
        {"hist-rgb.svg", "R, G and B of the map; white is the background and not counted"},
        {"hist-hsv.svg", "H, S and V of the map; white is the background and not counted"},
        {"hist-gray.svg", "the gray band; the value 255 is the background and not counted"},
    };
    for (const auto& [svg, what] : svgs)
        h << "<figure><img src=\"" << svg << "\" alt=\"" << svg << "\"><figcaption><code>" << svg << "</code>: " << what
          << " (drawn by the library's histogram drawing)</figcaption></figure>\n";
    h << "</div>\n<h2>Figures</h2>\n<table><tr><th>step</th><th>output</th><th>cells</th><th>time (ms)</th>"
         "<th>Mcells/s</th></tr>\n";
    // The jobs read and write their files themselves, so the times include
    // compressing the PNGs, which for most steps takes longer than the work.
    for (const Step& s : d.steps) {
        // A row longer than 255 characters would be cut and lose its closing tags, so step names
        // and outputs have to stay short.
        char buf[256];
        // Cells per millisecond divided by 1000 gives millions per second: 786432 cells in 50 ms
        // make 15.7. A time of 0 prints 0.0 instead of dividing by zero.
        std::snprintf(buf, sizeof buf,
                      "<tr><td class=\"l\">%s</td><td class=\"l\">%s</td><td>%ld</td><td>%.1f</td>"
                      "<td>%.1f</td></tr>\n",
                      html_escape(s.name).c_str(), s.output.c_str(), s.cells, s.ms,
                      s.ms > 0 ? s.cells / (s.ms * 1000.0) : 0.0);
        h << buf;
    }
    char total[128];
    std::snprintf(total, sizeof total, "<tr><th class=\"l\">all</th><th></th><th></th><th>%.1f</th><th></th></tr>\n",
                  total_ms);
    h << total
      << "</table>\n<p>Times are wall-clock per step on one thread and include reading the step's "
         "input and writing its PNG (compressing it often takes longer than the operation itself); with "
         "uncompressed GeoTIFF in and out (<code>rvprep quantize in.tif out.tif</code>) the files cost "
         "little.</p>\n";
    h << "<h2>Colours after quantization and colour cleaning</h2>\n<table><tr><th>index</th><th>colour</th>"
         "<th>R, G, B</th><th>cells</th></tr>\n"
      << census_rows << "</table>\n";
    h << "<h2>The ink layer as one pipeline</h2>\n<p><a href=\"pipeline.json\">pipeline.json</a> holds the ink "
         "chain above (segmentation by layer 1 as a mask, binary cleaning, burr removal) as steps run in memory: "
         "<code>rvprep run pipeline.json map.png ink-layer.png</code>, run in this folder, writes the cells of "
         "<code>ink-deburred.png</code>; <code>--keep DIR</code> writes each step's result too.</p>\n";
    // The ranges are typed out here and not taken from the template, so they have to be changed
    // together with build_template.
    h << "<h2>Template</h2>\n<p><code>ink.tem</code> (as JSON in <a href=\"ink.json\">ink.json</a>): layer 0 keeps "
         "cells darker than the paper (HSV value 0 to 212); layer 1, its child, keeps of those the river blue (HSV "
         "hue 200 to 240, saturation 0.45 to 1). The segmentation used layer 1.</p>\n";
    h << "<p>Try the steps yourself, e.g. <code>rvprep quantize " << d.dir
      << "/map.png q.tif --bits 5</code>; "
         "<code>rvprep --help</code> lists them all. To go on interactively (mark a region, pick ranges on its "
         "histograms, preview and run the segmentation), run <code>rvprep serve "
      << d.dir << "</code> and open the address it prints.</p>\n</body></html>\n";
    return h.str();
}

// Runs the steps in order and then writes the page. Each `ok = ok && d.step(...)` skips everything
// after the first failure, which matters because later steps read files or images that earlier
// ones made. Files already written stay in the folder. `map`, `layers` and `binary` are handed on
// in memory; other results are read back from their files.
int run_demo(Context& ctx, const std::string& dir, long lines, long cells) {
    ::mkdir(dir.c_str(), 0777);
    // The result of mkdir is ignored because it also fails for a folder that exists; stat decides.
    // mkdir makes only the last part of the path, so a missing parent folder ends here too.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ctx.status("demo", "cannot create the folder " + dir);
        return kExitFailed;
    }
    Demo d{ctx, dir, {}, {}};
    // At the largest sizes allowed, 16384 x 16384, this is 268435456, and even three times that
    // fits a 32-bit long.
    const long n = lines * cells;
    const auto t_all = Clock::now();

    // Declared outside the steps because segmentation, vectorizing, gray conversion and the
    // histograms still read it later.
    Image map;
    bool ok = d.step("generate", "map.png", "the scanned-map-like sample (RGB)", n, [&]() -> bool {
        // `map` owns the sample from here on; if none could be made, the test on the next line
        // fails the step before the kernel job uses it.
        map.reset(make_sample_map(lines, cells, 7));
        return map && run_kernel_job(ctx, "demo", map.get(), d.at("map.png"), 0, 3, RVX_BANDS_RGB,
                                     [&](rvx* out) { return copy_cells(map.get(), out); });
    });
    ok = ok && d.step("save GeoTIFF", "map.tif", "the sample with its four control points", n, [&]() -> bool {
        return run_kernel_job(ctx, "demo", map.get(), d.at("map.tif"), 0, 3, RVX_BANDS_RGB,
                              [&](rvx* out) { return copy_cells(map.get(), out); });
    });
    // 4 bits allow 2^4 = 16 palette entries; 0, 1, 2 are the sample's R, G and B bands.
    ok = ok && d.step("quantize", "quantized.png", "16 colours by the colour tree (--bits 4)", n,
                      [&] { return _rvClrQuantize(map.get(), d.at("quantized.png").c_str(), 4, 0, 1, 2); });
    Image quantized;
    ok = ok && d.step("clean-colour", "quantized-clean.png",
                      "isolated cells and one-cell lines take their "
                      "surroundings' colour",
                      n, [&]() -> bool {
                          // Opened as a colour table because the cleaning works on palette
                          // indices, not on colours.
                          quantized = open_as(ctx, d.at("quantized.png"), RVX_BANDS_LUT);
                          return quantized &&
                                 _rvCleaning8bitsImg(CString(d.at("quantized-clean.png")), quantized.get(), 0);
                      });
    std::string census_rows;
    // Makes no file: its result is the HTML rows gathered in `census_rows` for the page.
    ok = ok && d.step("census", "", "colours in use after cleaning", n, [&]() -> bool {
        Image clean = open_as(ctx, d.at("quantized-clean.png"), RVX_BANDS_LUT);
        if (!clean) return 0;
        // Zeroed first, since _rvFreeClrsInfo below runs on it even when the census fails.
        tagRVXCLRSINFO info{};
        const int r = _rvStatColorInfo(clean.get(), 0, &info, nullptr);
        // A failed census adds no rows, because `r` is tested before colorCount is read.
        for (int k = 0; r && k < info.colorCount; ++k) {
            // Counts are stored by position k but colours by palette index: if colorIndex[0] is 5,
            // the row pairs colorCells[0] with lutRed[5].
            const int i = info.colorIndex[k];
            char row[256];
            std::snprintf(row, sizeof row,
                          "<tr><td>%d</td><td><span class=\"sw\" style=\"background:rgb(%d,%d,%d)\"></span></td>"
                          "<td>%d, %d, %d</td><td>%u</td></tr>\n",
                          i, info.lutRed[i], info.lutGreen[i], info.lutBlue[i], info.lutRed[i], info.lutGreen[i],
                          info.lutBlue[i], info.colorCells[k]);
            census_rows += row;
        }
        // Freed only after the rows are formatted, as they read the structure's arrays.
        _rvFreeClrsInfo(&info);
        return r;
    });
    // Outlives the template step because segmentation uses this list directly and does not load
    // ink.tem again.
    Layers layers;
    ok = ok && d.step("template", "ink.tem", "two layers: ink, and river blue under it", 0, [&]() -> bool {
        build_template(layers.list);
        // A named variable, because the save function takes the name by address.
        CString name(d.at("ink.tem"));
        return _rvSaveSegTem(&layers.list, &name) && write_text(d.at("ink.json"), layers_to_json(layers.list)) &&
               write_text(d.at("pipeline.json"), kPipeline);
    });
    ok = ok && d.step("segment", "ink.png", "layer 1 (river blue) kept, every other cell white", n, [&]() -> bool {
        long bands[3] = {0, 1, 2};
        return _rvHistoBasedClrSeg(map.get(), d.at("ink.png").c_str(), &layers.list, 1, bands, 0, INT_MAX);
    });
    // Kept outside the step so that binary cleaning can read the band from memory, still marked
    // binary.
    Image binary;
    ok = ok && d.step("binarize", "ink-binary.png", "kept cells set (255), white cells clear (0)", n, [&]() -> bool {
        Image ink = open_input(ctx, "demo", d.at("ink.png"), std::nullopt);
        if (!ink) return 0;
        rvx* raw = nullptr;
        // Without a file name the image is a working copy in memory; the files are written from it
        // below.
        if (rvCreateNewRvxFileForReadWrite(nullptr, &raw, 0, lines, cells, 1, RVX_BANDS_BINARY) != RVX_OK) return 0;
        // Handing it over at once means it is released on every way out; `raw` remains as a plain
        // alias.
        binary.reset(raw);
        for (long y = 0; y < lines; ++y) {
            // The sample's line and cell counts are used for all four rows, which holds because
            // ink.png was segmented from the sample and keeps its grid.
            const unsigned char* r = rvprep::store::row(ink.get(), 0, y);
            const unsigned char* g = rvprep::store::row(ink.get(), 1, y);
            const unsigned char* b = rvprep::store::row(ink.get(), 2, y);
            unsigned char* o = rvprep::store::row(raw, 0, y);
            // The AND of three bytes is 255 only when all are 255, so white gives 0 and (255, 255,
            // 254) gives 255. No kept cell is lost as white, since the ink layer accepts V up to
            // 212 only.
            for (long x = 0; x < cells; ++x) o[x] = (r[x] & g[x] & b[x]) == 255 ? 0 : 255;
        }
        auto copy = [&](rvx* out) { return copy_cells(raw, out); };
        // Both files hold the same cells. The TIFF is there for the page's clean-binary command,
        // which reads it without a --kind, while the deburr command has to name the kind for its
        // PNG.
        return run_kernel_job(ctx, "demo", raw, d.at("ink-binary.png"), 0, 1, RVX_BANDS_BINARY, copy) &&
               run_kernel_job(ctx, "demo", raw, d.at("ink-binary.tif"), 0, 1, RVX_BANDS_BINARY, copy);
    });
    ok = ok && d.step("clean-binary", "ink-clean.png", "specks removed, pin holes filled", n,
                      [&]() -> bool { return _rvCleaning1bitImg(binary.get(), 0, CString(d.at("ink-clean.png"))); });
    ok = ok && d.step("deburr", "ink-deburred.png", "burrs and one-cell strokes removed from the cleaned band", n,
                      [&]() -> bool {
                          // The PNG is read back with its kind set to binary, matching the --kind
                          // binary in the command shown on the page.
                          Image clean = open_as(ctx, d.at("ink-clean.png"), RVX_BANDS_BINARY);
                          return clean && _rvCleanBurr1bitImg(clean.get(), 0, CString(d.at("ink-deburred.png")));
                      });
    std::string vectors_html;
    ok = ok && d.step("vectorize", "ink.gpkg", "centrelines and outlines of the cleaned ink", n, [&]() -> bool {
        // Starts from the deburred band, not from ink-clean.png, so that burrs do not turn into
        // short side lines.
        Image clean = open_as(ctx, d.at("ink-deburred.png"), RVX_BANDS_BINARY);
        return clean && demo_vectors(ctx, dir, map.get(), clean.get(), vectors_html);
    });
    // For example R 100, G 150, B 200 gives 30 + 88.5 + 22 = 140.5, stored as 140.
    ok = ok && d.step("gray", "gray.png", "0.3 R + 0.59 G + 0.11 B, truncated", n, [&]() -> bool {
        long bands[3] = {0, 1, 2};
        return run_kernel_job(ctx, "demo", map.get(), d.at("gray.png"), 0, 1, 5,
                              [&](rvx* out) { return _rvRGB2Gray(map.get(), bands, out, 0); });
    });
    ok = ok && d.step("smooth", "smooth.png", "gray band, mean of the 8 neighbours", n, [&]() -> bool {
        // Reads the gray step's file back, so smoothing works on the stored, truncated values.
        Image gray = open_input(ctx, "demo", d.at("gray.png"), std::nullopt);
        return gray && run_kernel_job(ctx, "demo", gray.get(), d.at("smooth.png"), 0, 1, 5,
                                      [&](rvx* out) { return _rvAvg8Adjacent(gray.get(), 0, out, 0); });
    });
    // Counted as 3n because the map is gone through twice, for RGB and for HSV, and the gray band
    // once; the speed in the table rests on this.
    ok = ok && d.step("histograms", "hist-*.svg", "RGB and HSV of the map, gray band", 3 * n, [&]() -> bool {
        std::string error;
        for (const char* space : {"rgb", "hsv"}) {
            // A new result and request for each space, so no counts or settings carry over from
            // RGB to HSV.
            Histograms h;
            HistoRequest r;
            r.space = space;
            if (!compute_histograms(map.get(), r, h, error) ||
                !write_histogram_svg(h, std::string("map.png, ") + space, d.at(std::string("hist-") + space + ".svg")))
                return 0;
        }
        Image gray = open_input(ctx, "demo", d.at("gray.png"), std::nullopt);
        Histograms h;
        HistoRequest r;
        r.space = "band";
        return gray && compute_histograms(gray.get(), r, h, error) &&
               write_histogram_svg(h, "gray.png, band 0", d.at("hist-gray.svg"));
    });
    // For a sample of 1024 x 768 the crop starts at 512 - 60 = 452 and 256 - 45 = 211. On small
    // samples these turn negative, and write_zoom moves them to 0.
    ok = ok && d.step("zoom", "zoom-*.png", "crops enlarged for the page", 0, [&]() -> bool {
        // Around the middle river, a third of the way down.
        const long x0 = cells / 2 - kZoomCells / 2, y0 = lines / 3 - kZoomLines / 2;
        for (const auto& [from, zoom] : kZooms)
            if (!write_zoom(ctx, d.at(from), d.at(zoom), x0, y0, kZoomCells, kZoomLines, kZoomScale)) return false;
        return true;
    });
    // A result of 0 makes finish report the failure, and index.html is not written.
    if (!ok) return ctx.finish("demo", 0, "");
    // Taken before the page is written, because the page shows it. It also covers the short time
    // between steps, so it can exceed the sum of the rows.
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_all).count();
    if (!write_text(d.at("index.html"), index_html(d, lines, cells, census_rows, total_ms, vectors_html))) {
        ctx.status("demo", "cannot write " + d.at("index.html"));
        return kExitFailed;
    }
    return ctx.finish("demo", 1,
                      "open " + d.at("index.html") + " to see the input and every result side by side; run rvprep serve " +
                          d.dir + " to continue interactively in a browser");
}

}  // namespace

void add_demo_operations(Registry& r) {
    Arg dir{"dir", ArgType::path, "output folder"};
    dir.positional = true;
    dir.fallback = "demo-output";
    Arg size{"size", ArgType::integer, "cells per line of the sample (lines: three quarters of it)"};
    size.fallback = 1024;
    size.min = 16;
    size.max = 16384;
    // Has no fallback, so call.has(\"lines\") is true only when the user gives it, and the run can
    // then derive the count from --size.
    Arg lines{"lines", ArgType::integer, "lines of the sample (default: three quarters of --size)"};
    lines.min = 16;
    lines.max = 16384;
    {
        Operation op(
            "demo", "generate a scanned-map-like sample, run every step on it, and write PNGs and index.html into DIR");
        op.args = {dir, size, lines};
        op.examples = {"rvprep demo demo-output"};
        op.run = [](const Call& call, Context& ctx) {
            // Multiplying before dividing keeps the rounding small: 1024 gives 768 lines, and 1002
            // gives 751 where dividing first would give 750.
            const long cells = call.integer("size");
            return run_demo(ctx, call.text("dir"), call.has("lines") ? call.integer("lines") : cells * 3 / 4, cells);
        };
        r.add(std::move(op));
    }
}

}  // namespace rvprep::host
