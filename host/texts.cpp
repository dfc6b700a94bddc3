// The table of the library's texts and their English forms.
#include "texts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace rvprep::host {

// The table is built once, on the first call, and shared by all later ones. translate() takes the
// first entry that matches, so order matters where two formats could fit one text. The
// placeholders of a pair must stand in the same order in both languages, because the held texts
// are put back by position.
const std::vector<LibraryText>& library_texts() {
// The failure texts of the jobs end alike.
#define RVPREP_STOP_OR_WRITE "\n\nStopped by the user, or the output could not be written!"
    static const std::vector<LibraryText> table{
        // Progress display titles.
        {"开始时间: %H:%M:%S", "started at %H:%M:%S"},
        {"颜色种类统计", "Counting the colours in use"},
        {"直方图统计...", "Counting histograms..."},
        {"统计灰度直方图", "Counting a gray histogram"},
        {"统计选定区域第%ld波段的直方图", "Counting the histogram of band %ld in the chosen area"},
        {"图像分割...", "Segmenting the image..."},
        {"灰 度 化...", "Converting to gray..."},
        {"灰度化...", "Converting to gray..."},
        {"四邻域图像平滑...", "Smoothing with 4 neighbours..."},
        {"八邻域图像平滑...", "Smoothing with 8 neighbours..."},
        {"彩色图像净化", "Cleaning the colour-table image"},
        {"二值图处理...净化", "Binary image: removing specks and pin holes..."},
        {"二值图处理...去毛刺", "Binary image: removing burrs..."},
        {"生成调色板...", "Building the palette..."},
        {"颜色量化...", "Quantizing the colours..."},
        // Messages.
        {"控制点复制失败!", "The control points could not be copied!"},
        {"不支持当前图像格式", "This kind of image is not supported here"},
        {"模板文件数据错误。", "The template file's data is damaged."},
        {"模板已被保存到文件 %s", "The template was saved to the file %s"},
        {"分割失败!\n\n用户中断或写文件错误!", "Segmentation failed!" RVPREP_STOP_OR_WRITE},
        {"文件保存到：\n\n  %s", "File saved to:\n\n  %s"},
        {"彩色图像净化失败!\n\n用户中断或写文件错误!", "Cleaning the colour-table image failed!" RVPREP_STOP_OR_WRITE},
        {"二值图像净化失败!\n\n用户中断或写文件错误!", "Cleaning the binary image failed!" RVPREP_STOP_OR_WRITE},
        {"二值图像去毛刺失败!\n\n用户中断或写文件错误!",
         "Removing burrs from the binary image failed!" RVPREP_STOP_OR_WRITE},
        {"对不起,不支持输入图像类型.", "Sorry, this kind of input image is not supported."},
        {"颜色量化失败!\n\n用户中断或写文件错误!", "Colour quantization failed!" RVPREP_STOP_OR_WRITE},
        {"颜色量化完毕，输出文件为：\n\t%s", "Colour quantization done; the output file is:\n\t%s"},
        {"创建文件失败!", "The file could not be created!"},
        // The question of the binary kernels.
        {"波段信息指示该图像不是二值图.\n\n请选择:\n\n    确认: 该波段确已二值化\n\n    取消: 中止任务",
         "The band information says this image is not binary.\n\nPlease choose:\n\n    OK: the band is "
         "binary all the same\n\n    Cancel: stop the task"},
        // Drawn into a histogram without data.
        {"没有可显示的直方图数据,", "No histogram data to show:"},
        {"统计失败或用户中断!", "the count failed or was stopped by the user!"},
        // The template file dialog's filter.
        {"分层模板文件(*.tem)|*.tem|分层模板文件(*.TEM)|*.TEM|所有文件(*.*)|*.*||",
         "Layered templates (*.tem)|*.tem|Layered templates (*.TEM)|*.TEM|All files (*.*)|*.*||"},
    };
#undef RVPREP_STOP_OR_WRITE
    return table;
}

namespace {

// The pieces of a format: literal runs, each placeholder (%s, %ld, %H...)
// standing between two of them.
std::vector<std::string> literals(const std::string& format) {
    // Starts with one piece, so the result has one piece more than there are placeholders.
    // "started at %H:%M:%S" gives "started at ", ":", ":" and an empty last piece.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            size_t j = i + 1;
            while (j < format.size() && (format[j] == 'l' || format[j] == 'z')) ++j;
            // A percent sign counts as a placeholder only if a letter follows, after any l or z;
            // otherwise it stays literal text. The cast is needed because isalpha is undefined for
            // the negative values that bytes of Chinese text have where char is signed.
            if (j < format.size() && std::isalpha(static_cast<unsigned char>(format[j]))) {
                out.emplace_back();
                i = j;
                continue;
            }
        }
        out.back() += format[i];
    }
    return out;
}

// Whether the text is one the format can make; the texts at the
// placeholders go to `held`.
bool matches(const std::string& text, const std::vector<std::string>& parts, std::vector<std::string>& held) {
    held.clear();
    // The first piece is anchored at the start of the text; a text shorter than the piece compares
    // unequal.
    if (text.compare(0, parts[0].size(), parts[0]) != 0) return false;
    size_t at = parts[0].size();
    for (size_t k = 1; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        size_t found;
        if (last) {
            // The last piece is anchored at the end, so a path held by a final %s may contain
            // anything. The length test keeps the subtraction from wrapping and the last piece
            // from overlapping what is already matched.
            if (text.size() < at + parts[k].size() ||
                text.compare(text.size() - parts[k].size(), parts[k].size(), parts[k]) != 0)
                return false;
            found = text.size() - parts[k].size();
        } else {
            // A middle piece is taken at its earliest place, so a placeholder before it holds as
            // little as possible. For two adjoining placeholders the piece is empty and the first
            // one holds nothing.
            found = parts[k].empty() ? at : text.find(parts[k], at);
            if (found == std::string::npos) return false;
        }
        held.push_back(text.substr(at, found - at));
        at = found + parts[k].size();
    }
    // This matters for formats without placeholders: the loop does not run, and a text that merely
    // begins with the format is refused.
    return at == text.size();
}

}  // namespace

Language choose_language(const char* option) {
    // An option that is given decides alone: "zh" or anything starting with it is Chinese, any
    // other text English, and the environment is not read.
    if (option && *option) return std::strncmp(option, "zh", 2) == 0 ? Language::chinese : Language::english;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        // The first variable that is set and not empty decides, even against a later one: LC_ALL=C
        // with LANG=zh_CN.UTF-8 gives English.
        if (v && *v) return std::strncmp(v, "zh", 2) == 0 ? Language::chinese : Language::english;
    }
    return Language::english;
}

std::string translate(const std::string& text, Language language) {
    if (language == Language::chinese) return text;
    std::vector<std::string> held;
    for (const LibraryText& t : library_texts()) {
        const std::vector<std::string> parts = literals(t.original);
        if (!matches(text, parts, held)) continue;
        const std::vector<std::string> english = literals(t.english);
        std::string out = english[0];
        // Puts the held texts between the English pieces. "开始时间: 10:20:30" holds 10, 20 and 30 and
        // becomes "started at 10:20:30". An English placeholder without a held text would be left
        // empty.
        for (size_t k = 1; k < english.size(); ++k) out += (k - 1 < held.size() ? held[k - 1] : "") + english[k];
        return out;
    }
    // A text that no entry matches, such as one already in English, comes back unchanged.
    return text;
}

}  // namespace rvprep::host
