// SVG rendering of a recorded device context.
//  1. Replay the calls: MoveToEx sets the current point, LineTo draws from
//     it and moves it, TextOutA draws text at its point.
//  2. Gather the extent of what was drawn, for a canvas the caller leaves
//     open.
//  3. Write the document: canvas, background, one group of lines in the pen
//     colour, one group of texts; every text made valid UTF-8 and escaped.
#include "dc_svg.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "safe_files.h"

namespace rvprep {
namespace {

// Appends code point cp as UTF-8 when XML 1.0 allows it, escaping markup.
void put_char(std::string& out, uint32_t cp) {
    switch (cp) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        case '"': out += "&quot;"; return;
        case '\'': out += "&apos;"; return;
        default: break;
    }
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) return;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-8 strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF); each byte that starts no valid sequence becomes U+FFFD.
// Returns the number of code points written.
size_t escape_text(std::string& out, const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0, count = 0;
    auto cont = [&](size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
    };
    while (i < n) {
        const unsigned char c = s[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (cont(1, lo, hi) && cont(2)) {
                cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                len = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (cont(1, lo, hi) && cont(2) && cont(3)) {
                cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                     (s[i + 3] & 0x3Fu);
                len = 4;
            }
        }
        put_char(out, cp);
        ++count;
        i += len;
    }
    return count;
}

std::string attr(const std::string& value) {
    std::string out;
    escape_text(out, value);
    return out;
}

// A pixel's centre, so that one-pixel lines cover whole pixels.
std::string centre(int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v) + 0.5);
    return buf;
}

}  // namespace

std::string to_svg(const DrawingContext& dc, int width, int height, const SvgStyle& style) {
    std::ostringstream lines, texts;
    long long max_x = 0, max_y = 0;
    auto reach = [&](long long x, long long y) {
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    };
    int cur_x = 0, cur_y = 0;
    for (const DrawingContext::Call& c : dc.calls) {
        switch (c.op) {
            case DrawingContext::Op::MoveTo:
                cur_x = c.x;
                cur_y = c.y;
                break;
            case DrawingContext::Op::LineTo:
                if (c.x != cur_x || c.y != cur_y) {
                    lines << "<line x1=\"" << centre(cur_x) << "\" y1=\"" << centre(cur_y) << "\" x2=\""
                          << centre(c.x) << "\" y2=\"" << centre(c.y) << "\"/>\n";
                    reach(cur_x + 1LL, cur_y + 1LL);
                    reach(c.x + 1LL, c.y + 1LL);
                }
                cur_x = c.x;
                cur_y = c.y;
                break;
            case DrawingContext::Op::Text: {
                std::string body;
                const size_t glyphs = escape_text(body, c.text);
                const long long baseline = c.y + (style.font_px * 4LL) / 5;
                texts << "<text x=\"" << c.x << "\" y=\"" << baseline << "\">" << body << "</text>\n";
                reach(c.x + static_cast<long long>(glyphs) * style.font_px, c.y + static_cast<long long>(style.font_px));
                break;
            }
        }
    }
    const long long w = width > 0 ? width : std::max<long long>(max_x, 1);
    const long long h = height > 0 ? height : std::max<long long>(max_y, 1);

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h << "\" viewBox=\"0 0 "
        << w << ' ' << h << "\">\n";
    if (!style.background.empty())
        svg << "<rect x=\"0\" y=\"0\" width=\"" << w << "\" height=\"" << h << "\" fill=\"" << attr(style.background)
            << "\"/>\n";
    svg << "<g stroke=\"" << attr(style.stroke)
        << "\" stroke-width=\"1\" stroke-linecap=\"butt\" fill=\"none\" shape-rendering=\"crispEdges\">\n"
        << lines.str() << "</g>\n";
    svg << "<g fill=\"" << attr(style.text_colour) << "\" font-family=\"" << attr(style.font_family)
        << "\" font-size=\"" << style.font_px << "px\" xml:space=\"preserve\">\n"
        << texts.str() << "</g>\n";
    svg << "</svg>\n";
    return svg.str();
}

bool write_svg(const DrawingContext& dc, const char* path, int width, int height, const SvgStyle& style) {
    if (!path || !*path) return false;
    const std::string doc = to_svg(dc, width, height, style);
    std::string why;
    return write_file_atomically(path, doc.data(), doc.size(), &why);
}

}  // namespace rvprep
