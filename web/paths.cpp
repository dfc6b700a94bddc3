/*
 * Maps names relative to one root folder to real paths and refuses those that lead out of it. A
 * name is first checked as text, then resolved by the system with its links followed, and the
 * result is compared with the root, which was itself resolved in the constructor; comparing two
 * resolved paths is what makes the prefix test meaningful. The listing applies the same test to
 * each entry it resolves.
 */
#include "paths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>

namespace rvprep::web {

namespace {

std::string real_path(const std::string& path) {
    // With a null buffer realpath() allocates the result, which must be freed here; failure, such
    // as a missing file, comes back as an empty string.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

}  // namespace

Folder::Folder(const std::string& path) {
    root_ = real_path(path.empty() ? "." : path);
    struct stat st {};
    if (root_.empty() || ::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("not a folder: " + path);
}

bool Folder::inside(const std::string& real) const {
    // The root "/" already ends in a slash, so the general test below would look for a second one.
    if (root_ == "/") return !real.empty() && real[0] == '/';
    // The slash after the prefix matters: with root /srv/a, /srv/a/x passes, but /srv/ab/x does
    // not, and neither does /srv/a itself.
    return real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 && real[root_.size()] == '/';
}

bool Folder::well_formed(const std::string& relative, std::string& error) const {
    if (relative.empty()) {
        error = "no file name given";
        return false;
    }
    if (relative[0] == '/' || relative[0] == '\\') {
        error = "absolute paths are not allowed; name a file inside the served folder";
        return false;
    }
    for (const char c : relative)
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "a file name may not hold control characters";
            return false;
        }
    size_t start = 0;
    // The <= lets the segment after the last slash be examined too, even an empty one. Only a
    // whole segment counts: "a/.." is refused, "a..b" passes.
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) {
            error = "'..' is not allowed: the file must stay inside the served folder";
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string Folder::existing_file(const std::string& relative, std::string& error) const {
    if (!well_formed(relative, error)) return {};
    const std::string real = real_path(root_ + "/" + relative);
    if (real.empty()) {
        error = "no such file: " + relative;
        return {};
    }
    if (!inside(real)) {
        error = "'" + relative + "' leads outside the served folder";
        return {};
    }
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file: " + relative;
        return {};
    }
    return real;
}

std::string Folder::output_file(const std::string& relative, std::string& error) const {
    if (!well_formed(relative, error)) return {};
    const size_t slash = relative.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (name.empty() || name == ".") {
        error = "no file name given";
        return {};
    }
    // The file may not exist yet, so its folder is resolved in its place and the name is added
    // back afterwards.
    const std::string dir_real = dir.empty() ? root_ : real_path(root_ + "/" + dir);
    if (dir_real.empty()) {
        error = "no such folder: " + dir;
        return {};
    }
    if (dir_real != root_ && !inside(dir_real)) {
        error = "'" + relative + "' leads outside the served folder";
        return {};
    }
    const std::string path = dir_real + "/" + name;
    struct stat st {};
    // lstat() looks at the link itself; stat() would describe its target and hide that there is a
    // link.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            const std::string target = real_path(path);
            // A link whose target does not exist resolves to nothing and is refused as well.
            if (target.empty() || !inside(target)) {
                error = "'" + relative + "' is a link that leads outside the served folder";
                return {};
            }
        } else if (!S_ISREG(st.st_mode)) {
            error = "'" + relative + "' exists and is not a regular file";
            return {};
        }
    }
    return path;
}

std::vector<Folder::Entry> Folder::list(int depth, size_t limit) const {
    std::vector<Entry> out;
    struct Pending {
        std::string rel;
        int depth;
    };
    std::vector<Pending> todo{{"", 0}};
    while (!todo.empty() && out.size() < limit) {
        const Pending at = todo.back();
        todo.pop_back();
        const std::string dir_path = at.rel.empty() ? root_ : root_ + "/" + at.rel;
        DIR* d = ::opendir(dir_path.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name[0] == '.') continue;
            const std::string rel = at.rel.empty() ? name : at.rel + "/" + name;
            const std::string real = real_path(root_ + "/" + rel);
            if (real.empty() || !inside(real)) continue;
            struct stat st {};
            if (::stat(real.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                // With depth 3, a/b/f is listed but the folder a/b/c is not entered. The limit
                // also ends a walk through links that lead back to a parent.
                if (at.depth + 1 < depth) todo.push_back({rel, at.depth + 1});
            } else if (S_ISREG(st.st_mode)) {
                out.push_back({rel, static_cast<long long>(st.st_size)});
                if (out.size() >= limit) break;
            }
        }
        ::closedir(d);
    }
    // Sorting comes after the limit, so a cut list holds the files met first, not the first by
    // name.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return out;
}

}  // namespace rvprep::web
