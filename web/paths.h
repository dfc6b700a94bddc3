// Paths of the web host: every file the page names is relative to the
// served folder and must stay inside it. A name that leaves it (absolute,
// "..", or a symbolic link whose target lies outside) is refused before
// anything is opened.
#pragma once

#include <string>
#include <vector>

namespace rvprep::web {

class Folder {
public:
    // The folder's real path; throws std::runtime_error when it is not a folder.
    explicit Folder(const std::string& path);

    const std::string& root() const { return root_; }

    // The real path of an existing regular file inside the folder, or empty
    // with `error` set.
    std::string existing_file(const std::string& relative, std::string& error) const;
    // The path to write a file at: its folder must exist inside the folder;
    // an existing link there must point inside too. Empty with `error` set.
    std::string output_file(const std::string& relative, std::string& error) const;

    struct Entry {
        std::string path;  // relative to the folder, '/' separated
        long long size = 0;
    };
    // Regular files below the folder (symbolic links that leave it are not
    // followed), at most `depth` folders deep and `limit` files, sorted.
    std::vector<Entry> list(int depth = 3, size_t limit = 5000) const;

private:
    bool inside(const std::string& real) const;
    bool well_formed(const std::string& relative, std::string& error) const;
    std::string root_;
};

}  // namespace rvprep::web
