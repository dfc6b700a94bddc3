// What an operation needs from its host while it runs: where its printed
// results and status lines go, how questions are answered, and whether the
// user stopped it. Each host derives its own (the command's prints on
// stdout and stderr and asks on the terminal).
//
// Conventions:
//  - An operation prints its results (tables, JSON) with print() and ends
//    with one status line, "rvprep <operation>: <what happened>", through
//    status(); finish() turns a library result into that line and the exit
//    code.
//  - The library's own messages reach the host through its message box
//    hook, not through the context.
#pragma once

#include <string>
#include <vector>

#include "texts.h"

namespace rvprep::host {

// A message of the library as the host showed it.
struct LibraryMessage {
    std::string kind;      // error, warning, info, message
    std::string text;      // as shown, in the chosen language
    std::string original;  // the library's own text
};

enum ExitCode : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitStopped = 130 };

class Context {
public:
    virtual ~Context();

    // A result of the operation (stdout for the command).
    virtual void print(const std::string& text);
    // One status line: "rvprep <operation>: <text>" (stderr for the command).
    virtual void status(const std::string& operation, const std::string& text);

    // OK/Cancel questions of the library during this call are answered OK
    // when `yes` (the user confirmed with `flag`, e.g. --assume-binary).
    virtual void assume_ok(bool yes, const char* flag);
    // A stop was asked for (Ctrl-C, the display's stop) during the call.
    virtual bool stopped() const;
    // A question was answered Cancel during the call.
    virtual bool cancelled() const;

    // The library's messages shown during the call, in order.
    virtual std::vector<LibraryMessage> messages() const;

    // The exit code for a library result and its status line: `done_text`
    // on success, else whether the user stopped, cancelled or it failed
    // (with the library's last error, in the chosen language and in its
    // original text).
    int finish(const std::string& operation, int result, const std::string& done_text);

    // The language the library's texts are shown in.
    Language language = Language::english;
};

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rvprep::host
