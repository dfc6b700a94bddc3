// The table of English texts: every text of the library's sources is in
// it, and each translates into its English form with what the original
// held at each place of a format.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "texts.h"

namespace host = rvprep::host;

namespace {

bool has_non_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

// The string literals of a C++ source outside comments, escapes undone
// (\n, \t, \", \\), adjacent literals joined as the compiler joins them.
std::vector<std::string> literals(const std::string& src) {
    std::vector<std::string> out;
    std::string current;
    bool open = false;  // a run of adjacent literals is being joined
    for (size_t i = 0; i < src.size(); ++i) {
        const char c = src[i];
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
            continue;
        }
        if (c == '\'') {  // a character literal, e.g. '"'
            i += src[i + 1] == '\\' ? 3 : 2;
            continue;
        }
        if (c == '"') {
            for (++i; i < src.size() && src[i] != '"'; ++i) {
                if (src[i] == '\\' && i + 1 < src.size()) {
                    const char e = src[++i];
                    current += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    current += src[i];
                }
            }
            open = true;
            continue;
        }
        if (open && !std::isspace(static_cast<unsigned char>(c))) {
            out.push_back(current);
            current.clear();
            open = false;
        }
    }
    if (open) out.push_back(current);
    return out;
}

std::vector<std::string> sources(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".cpp") == 0 ||
                                    name.compare(name.size() - 2, 2, ".h") == 0))
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    return files;
}

}  // namespace

TEST(LibraryTexts, NoTextOfTheLibraryIsMissing) {
    std::set<std::string> originals;
    for (const host::LibraryText& t : host::library_texts()) originals.insert(t.original);
    std::stringstream dirs(RVPREP_LIBRARY_DIRS);
    int found = 0;
    for (std::string dir; std::getline(dirs, dir, ',');) {
        for (const std::string& file : sources(std::string(RVPREP_SOURCE_DIR) + "/" + dir)) {
            std::ifstream in(file, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (const std::string& lit : literals(text)) {
                if (!has_non_ascii(lit)) continue;
                ++found;
                // A text the library shows whole, or the fixed part of one it
                // completes (a path after "文件保存到：").
                bool in_table = false;
                for (const std::string& o : originals) in_table = in_table || o.find(lit) != std::string::npos;
                EXPECT_TRUE(in_table) << file << ": \"" << lit << "\" has no English form in host/texts.cpp";
            }
        }
    }
    // The sources were read: the library has texts of its own.
    EXPECT_GE(found, 30);
}

TEST(LibraryTexts, EachEntryTranslatesWithWhatItHeld) {
    struct Case {
        const char* shown;
        const char* english;
    };
    const Case cases[] = {
        {"文件保存到：\n\n  /data/out.tif", "File saved to:\n\n  /data/out.tif"},
        {"颜色量化完毕，输出文件为：\n\tq.rvx", "Colour quantization done; the output file is:\n\tq.rvx"},
        {"开始时间: 23:04:59", "started at 23:04:59"},
        {"统计选定区域第12波段的直方图", "Counting the histogram of band 12 in the chosen area"},
        {"模板已被保存到文件 a b.tem", "The template was saved to the file a b.tem"},
        {"颜色量化失败!\n\n用户中断或写文件错误!",
         "Colour quantization failed!\n\nStopped by the user, or the output could not be written!"},
        {"an English text of a host", "an English text of a host"},
        {"文件保存到：", "文件保存到："},  // the fixed part alone is no text the library shows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::translate(c.shown, host::Language::english), c.english) << c.shown;
        EXPECT_EQ(host::translate(c.shown, host::Language::chinese), c.shown);
    }
    for (const host::LibraryText& t : host::library_texts()) {
        SCOPED_TRACE(t.original);
        EXPECT_FALSE(has_non_ascii(t.english));
        // Formats without a place translate whole.
        if (std::string(t.original).find('%') == std::string::npos) {
            EXPECT_EQ(host::translate(t.original, host::Language::english), t.english);
        }
    }
}

TEST(LibraryTexts, TheLanguageComesFromTheOptionThenTheLocale) {
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "", 1);
    ::setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(host::choose_language(nullptr), host::Language::chinese);
    EXPECT_EQ(host::choose_language("en"), host::Language::english);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(host::choose_language(nullptr), host::Language::english);
    EXPECT_EQ(host::choose_language("zh"), host::Language::chinese);
    ::setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(host::choose_language(nullptr), host::Language::chinese);
    ::unsetenv("LANG");
    ::unsetenv("LC_ALL");
    EXPECT_EQ(host::choose_language(nullptr), host::Language::english);
}
