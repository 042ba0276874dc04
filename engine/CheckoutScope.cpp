#include "CheckoutScope.h"

#include <algorithm>

namespace {

std::string withoutTrailingSlash(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

// A listed path followed in the list by a name that sorts between it and its contents ("d" and
// "d.x" or "d-x"): libgit2's index and tree walks can pass over such a path.
bool misreadable(const std::vector<std::string> &sorted)
{
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        const std::string &path = sorted[i];
        for (size_t j = i + 1; j < sorted.size() && sorted[j].compare(0, path.size(), path) == 0; ++j) {
            if (sorted[j].size() > path.size() && static_cast<unsigned char>(sorted[j][path.size()]) < '/')
                return true;
        }
    }
    return false;
}

} // namespace

bool findCheckoutScope(std::vector<std::string> *paths, git_repository *repo, const RepositoryCopyOpener &openCopy,
                       const ParallelStatusSettings &settings)
{
    paths->clear();
    git_status_options options;
    if (git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION) != 0) {
        git_error_clear();
        return false;
    }
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED
        | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    if (!pathsNotUnmodifiedInParallel(paths, repo, options, openCopy, settings))
        return false;

    std::vector<std::string> names;
    names.reserve(paths->size());
    for (const std::string &path : *paths)
        names.push_back(withoutTrailingSlash(path));
    std::sort(names.begin(), names.end());
    if (misreadable(names)) {
        paths->clear();
        return false;
    }
    return true;
}
