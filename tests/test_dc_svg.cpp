// SVG rendering of a recorded device context: lines through pixel centres,
// text placement and escaping, invalid UTF-8, canvas size, the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "dc_svg.h"
#include "histogram_fixtures.h"

namespace {

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa".
size_t occurrences(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}

TEST(DcSvg, LinesRunThroughPixelCentresAndZeroLengthOnesAreLeftOut) {
    DrawingContext dc;
    MoveToEx(&dc, 10, 100, nullptr);
    LineTo(&dc, 10, 50);
    LineTo(&dc, 30, 50);   // continues from the current point
    MoveToEx(&dc, 3, 100, nullptr);
    LineTo(&dc, 3, 100);   // nothing, as in GDI
    const std::string svg = rvprep::to_svg(dc, 256, 100);
    // Each coordinate gets 0.5 added, so the line from (10, 100) to (10, 50) comes out as 10.5,
    // 100.5 to 10.5, 50.5.
    EXPECT_NE(svg.find("<line x1=\"10.5\" y1=\"100.5\" x2=\"10.5\" y2=\"50.5\"/>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<line x1=\"10.5\" y1=\"50.5\" x2=\"30.5\" y2=\"50.5\"/>"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "<line "), 2u);
    // A backward search from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(svg.find("width=\"256\" height=\"100\" viewBox=\"0 0 256 100\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST(DcSvg, TextIsPlacedBelowItsPointAndEscaped) {
    DrawingContext dc;
    const std::string text = "a<b & \"c\" 'd' > 直方图";
    TextOutA(&dc, 25, 35, text.c_str(), static_cast<int>(text.size()));
    rvprep::SvgStyle style;
    // With this size the baseline is expected at y = 35 + 16 = 51, which is 0.8 of the 20 px below
    // the given point; x stays 25.
    style.font_px = 20;
    const std::string svg = rvprep::to_svg(dc, 100, 100, style);
    EXPECT_NE(svg.find("<text x=\"25\" y=\"51\">a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt; 直方图</text>"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("font-size=\"20px\""), std::string::npos);
}

TEST(DcSvg, InvalidUtf8BecomesReplacementAndControlsAreLeftOut) {
    struct Case {
        std::string in, out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // One replacement character is expected for each byte that fits no valid sequence, so the
    // three surrogate bytes give three. U+FFFE is well-formed UTF-8 yet is dropped, and a tab
    // stays while \x01 and \x1F go.
    const Case cases[] = {
        {"ok\x01\x1F\tend", "ok\tend"},
        {"\xFF", fffd},
        {"a\xC3", "a" + fffd},                     // cut short at the end
        {"\xC0\xAF", fffd + fffd},                 // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},      // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\xEF\xBF\xBE", ""},                      // U+FFFE is not an XML character
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four bytes, valid
        {"\xE7\xBB\x9F\xE8", "\xE7\xBB\x9F" + fffd},
    };
    for (const Case& c : cases) {
        DrawingContext dc;
        TextOutA(&dc, 0, 0, c.in.data(), static_cast<int>(c.in.size()));
        const std::string svg = rvprep::to_svg(dc, 10, 10);
        // The match runs from the end of the opening tag to the closing tag, so stray characters
        // on either side fail it. In the empty case the element must still be there, with nothing
        // inside.
        EXPECT_NE(svg.find("\">" + c.out + "</text>"), std::string::npos) << svg;
    }
}

TEST(DcSvg, OpenCanvasTakesTheExtentOfTheDrawing) {
    DrawingContext dc;
    MoveToEx(&dc, 5, 120, nullptr);
    LineTo(&dc, 40, 7);
    const std::string svg = rvprep::to_svg(dc, 0, -1);
    // The largest x drawn is 40 and the largest y is 120; pixels count from 0, so the canvas needs
    // 41 columns and 121 rows.
    EXPECT_NE(svg.find("width=\"41\" height=\"121\""), std::string::npos) << svg;
    DrawingContext none;
    EXPECT_NE(rvprep::to_svg(none, 0, 0).find("width=\"1\" height=\"1\""), std::string::npos);
}

TEST(DcSvg, StyleValuesAreEscapedToo) {
    DrawingContext dc;
    rvprep::SvgStyle style;
    // Unescaped, the quote would close the stroke attribute and the rest would become an attribute
    // of its own.
    style.stroke = "red\" onload=\"x";
    style.background.clear();
    const std::string svg = rvprep::to_svg(dc, 10, 10, style);
    EXPECT_NE(svg.find("stroke=\"red&quot; onload=&quot;x\""), std::string::npos);
    EXPECT_EQ(svg.find("<rect"), std::string::npos);
}

TEST(DcSvg, WritesTheDocumentToAFile) {
    hist_test::Records r(CLR_GRAY, {0, 255}, {1});
    r[0].counts[10] = 25, r[0].counts[200] = 50;
    r[0].lowBin = 10, r[0].highBin = 200, r[0].peakCount = 50;
    CRect rect(0, 0, 256, 100);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &r[0], &dc, 1, nullptr);
    const std::string path = testing::TempDir() + "rvprep_histogram.svg";
    // The canvas is one row higher than the rectangle, so a line on y = 100, placed at 100.5,
    // would still fall inside it.
    ASSERT_TRUE(rvprep::write_svg(dc, path.c_str(), 256, 101));
    std::ifstream in(path, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    EXPECT_EQ(body.str(), rvprep::to_svg(dc, 256, 101));
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
    std::remove(path.c_str());
}

TEST(DcSvg, UnwritablePathFailsWithoutLeavingFiles) {
    DrawingContext dc;
    // The directory in the middle of this path is not expected to exist, so no file can be opened
    // there.
    const std::string path = testing::TempDir() + "no-such-dir-rvprep/h.svg";
    EXPECT_FALSE(rvprep::write_svg(dc, path.c_str(), 10, 10));
    EXPECT_FALSE(rvprep::write_svg(dc, nullptr, 10, 10));
    EXPECT_FALSE(rvprep::write_svg(dc, "", 10, 10));
}

TEST(DcSvg, NoDataDrawingKeepsItsChineseText) {
    tagCLR_HISTOGRAM h = {};
    CRect rect(0, 0, 300, 120);
    DrawingContext dc;
    _rvDrawHistogramInRng(&rect, &h, &dc, 1, nullptr);
    const std::string svg = rvprep::to_svg(dc, 300, 120);
    // The tags on both sides pin the whole content of one element: the message must come as two
    // separate texts, the comma ending the first.
    EXPECT_NE(svg.find(">没有可显示的直方图数据,</text>"), std::string::npos);
    EXPECT_NE(svg.find(">统计失败或用户中断!</text>"), std::string::npos);
}

}  // namespace
