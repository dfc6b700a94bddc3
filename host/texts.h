// The library's texts in English. The library's own texts (titles of the
// progress display, messages, questions) stay as they are: they are its
// interface. Hosts show them in the user's language: English by default,
// the original Chinese when the user asks for it.
//
// Conventions:
//  - library_texts() holds every text of the library with its English
//    form; a test reads the library's sources and checks that none is
//    missing. A text made from a format (`%s`, `%ld`, strftime's `%H`)
//    matches any text the format can make, and its English form receives
//    what the original held at each place, in order.
//  - translate() leaves a text that is not in the table as it is.
#pragma once

#include <string>
#include <vector>

namespace rvprep::host {

struct LibraryText {
    const char* original;
    const char* english;
};
const std::vector<LibraryText>& library_texts();

enum class Language { english, chinese };

// The language asked for: `option` ("en" or "zh", the command's --lang)
// when given, else Chinese when the locale (LC_ALL, LC_MESSAGES, LANG, the
// first that is set) starts with "zh", else English.
Language choose_language(const char* option);

// A library text in the language; the text itself for Chinese or when the
// table does not hold it.
std::string translate(const std::string& text, Language language);

}  // namespace rvprep::host
