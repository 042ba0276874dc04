#include "CheckoutScope.h"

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
    return pathsNotUnmodifiedInParallel(paths, repo, options, openCopy, settings);
}
