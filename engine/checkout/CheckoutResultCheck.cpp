#include "CheckoutResultCheck.h"

#include "CheckoutFilters.h"
#include "ContainerPaths.h"
#include "GitHolders.h"
#include "LogText.h"
#include "WorkdirClean.h"
#include "WorkdirPath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <iterator>
#include <set>

namespace {

// Whether a checkout restricted to paths (sorted) may have written or removed a ".gitignore":
// one of paths is one, or one of index's lies at or below one of paths.
bool reachesIgnoreFiles(git_index *index, const std::vector<std::string> &paths)
{
    if (std::any_of(paths.begin(), paths.end(), [](const std::string &path) { return isIgnoreFilePath(path.c_str()); }))
        return true;
    const auto listed = [&paths](const std::string &path) {
        return std::binary_search(paths.begin(), paths.end(), path)
            || std::binary_search(paths.begin(), paths.end(), path + '/');
    };
    for (size_t i = 0; i < git_index_entrycount(index); ++i) {
        const std::string path = git_index_get_byindex(index, i)->path;
        if (!isIgnoreFilePath(path.c_str()))
            continue;
        for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
            if (listed(path.substr(0, end)))
                return true;
            if (end == std::string::npos)
                break;
        }
    }
    return false;
}

// The candidates as a status of the working directory now names them: an untracked entry
// whose folder held tracked files before the checkout and holds none now (the version removed
// them) is named by the topmost such folder, which the clean then judges as a whole, as git's
// clean judges an untracked folder.
std::vector<std::string> namedAsNow(git_index *index, const std::vector<std::string> &paths)
{
    const auto holdsEntries = [index](const std::string &folder) {
        size_t position = 0;
        const bool holds = git_index_find_prefix(&position, index, (folder + '/').c_str()) == 0;
        git_error_clear();
        return holds;
    };
    std::map<std::string, std::string> untrackedFolderOf; // folder -> topmost one without entries, or ""
    std::set<std::string> named;
    for (const std::string &path : paths) {
        const std::string bare = ContainerPaths::withoutTrailingSlash(path);
        const size_t slash = bare.rfind('/');
        if (slash == std::string::npos || git_index_get_bypath(index, bare.c_str(), 0)) {
            named.insert(path);
            continue;
        }
        const std::string folder = bare.substr(0, slash);
        auto known = untrackedFolderOf.find(folder);
        if (known == untrackedFolderOf.end()) {
            std::string top;
            for (size_t end = folder.find('/');; end = folder.find('/', end + 1)) {
                const std::string above = folder.substr(0, end);
                if (!holdsEntries(above)) {
                    top = above + '/';
                    break;
                }
                if (end == std::string::npos)
                    break;
            }
            known = untrackedFolderOf.emplace(folder, top).first;
        }
        named.insert(known->second.empty() ? path : known->second);
    }
    return std::vector<std::string>(named.begin(), named.end());
}

// Takes out of *candidates (sorted) the files the status found ignored that the index does not
// hold (sorted): they stay as they are and are no difference, and nothing needs to look at them
// again (most of a kit's build outputs are such files). The verdicts keep no ignored paths
// afterwards: what is left to judge is judged anew.
std::vector<std::string> takeIgnoredFiles(std::vector<std::string> *candidates, StatusVerdicts *verdicts,
                                          git_index *index)
{
    std::vector<const char *> tracked;
    tracked.reserve(git_index_entrycount(index));
    for (size_t i = 0; i < git_index_entrycount(index); ++i)
        tracked.push_back(git_index_get_byindex(index, i)->path);
    const auto isTracked = [&tracked](const std::string &path) {
        return std::binary_search(tracked.begin(), tracked.end(), path.c_str(),
                                  [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    };
    std::vector<std::string> ignored;
    std::vector<std::string> others;
    auto verdict = verdicts->ignored.begin();
    for (std::string &path : *candidates) {
        while (verdict != verdicts->ignored.end() && *verdict < path)
            ++verdict;
        const bool ignoredFile = verdict != verdicts->ignored.end() && *verdict == path && path.back() != '/';
        if (ignoredFile && !isTracked(path))
            ignored.push_back(std::move(path));
        else
            others.push_back(std::move(path));
    }
    candidates->swap(others);
    verdicts->ignored = std::vector<std::string>();
    return ignored;
}

} // namespace

int cleanAndFindDifferences(const RepositoryCopyOpener &openCopy, const ParallelStatusSettings &settings,
                            CheckoutDifferences *differences, CleanWhen when, const git_tree *version,
                            StatusFindings *known)
{
    differences->tracked.clear();
    differences->all.clear();
    // What an earlier clean of the same checkout could not remove, it keeps (as a folder that
    // stays); it is still a difference while it stands.
    std::map<std::string, int> earlierFailures;
    earlierFailures.swap(differences->failures);
    git_repository *fresh = nullptr;
    int error = openCopy(&fresh);
    if (error != 0)
        return error;
    GitRepositoryPtr freshHolder(fresh);

    // Untracked and ignored entries (an empty folder counts as ignored here), with every other
    // path that differs; removeUntrackedEntries leaves the tracked and the ignored ones alone.
    git_status_options options;
    error = git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
    if (error != 0)
        return error;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED
        | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    git_index *index = nullptr;
    error = git_repository_index(&index, fresh);
    if (error != 0)
        return error;
    GitIndexPtr indexHolder(index);
    // The rules on disk are the version's where every ".gitignore" of the index is there as
    // written; otherwise the version's rules are asked too.
    const bool ignoreFilesAsWritten = !version || ignoreFilesMatchIndex(fresh, index);
    std::vector<std::string> candidates;
    StatusVerdicts verdicts;
    bool parallel = false;
    std::vector<std::string> ignoredFiles;
    const bool usesKnown = known && ignoreFilesAsWritten && !reachesIgnoreFiles(index, known->paths);
    if (usesKnown) {
        candidates = std::move(known->paths);
        verdicts = std::move(known->verdicts);
        ignoredFiles = takeIgnoredFiles(&candidates, &verdicts, index);
        candidates = namedAsNow(index, candidates);
        parallel = true;
    } else {
        parallel = pathsNotUnmodifiedInParallel(&candidates, fresh, options, openCopy, settings, &verdicts);
    }
    if (!parallel) {
        git_status_list *list = nullptr;
        error = git_status_list_new(&list, fresh, &options);
        if (error != 0)
            return error;
        GitStatusListPtr listHolder(list);
        std::set<std::string> paths;
        for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
            addStatusEntryPaths(git_status_byindex(list, i), &paths);
            verdicts.add(git_status_byindex(list, i));
        }
        candidates.assign(paths.begin(), paths.end());
        verdicts.sort();
    }
    if (!usesKnown)
        ignoredFiles = takeIgnoredFiles(&candidates, &verdicts, index);
    WorkdirCleanResult cleaned;
    if (!(candidates.empty() && ignoredFiles.empty()) && when != CleanWhen::Never) {
        IgnoreJudge byVersion;
        const std::string workdir = git_repository_workdir(fresh) ? git_repository_workdir(fresh) : "";
        if (!ignoreFilesAsWritten) {
            byVersion = [fresh, &openCopy, &workdir, version](const std::vector<std::string> &paths) {
                return ignoredAfterCheckout(fresh, openCopy, workdir, version, paths);
            };
        }
        // Where the threads found the candidates, threads judge them too.
        cleaned = removeUntrackedEntries(fresh, index, candidates, verdicts, differences->kept,
                                         parallel ? openCopy : RepositoryCopyOpener(), parallelThreadCount(settings),
                                         byVersion);
        differences->failures = cleaned.failures;
        std::vector<std::string> kept;
        kept.reserve(cleaned.kept.size() + ignoredFiles.size());
        std::set_union(cleaned.kept.begin(), cleaned.kept.end(), ignoredFiles.begin(), ignoredFiles.end(),
                       std::back_inserter(kept));
        cleaned.kept.swap(kept);
        differences->kept.insert(cleaned.kept.begin(), cleaned.kept.end());
    }
    if (!earlierFailures.empty()) {
        ContainerPaths::ParentFolders folders(git_repository_workdir(fresh) ? git_repository_workdir(fresh) : "");
        for (const auto &failure : earlierFailures) {
            struct stat info;
            if (ContainerPaths::entryInfo(&folders, failure.first, &info) == 0)
                differences->failures.insert(failure);
        }
    }
    std::set<std::string> all;
    std::set<std::string> tracked;
    // An untracked entry that the clean could not remove is a difference too, also where the
    // status does not show it (an empty folder, a mount point).
    const auto finish = [differences, &all, &tracked] {
        for (const auto &failure : differences->failures) {
            const std::string bare = ContainerPaths::withoutTrailingSlash(failure.first);
            const bool named = std::any_of(all.begin(), all.end(), [&bare](const std::string &path) {
                return ContainerPaths::isAtOrBelow(path, bare) || ContainerPaths::isAtOrBelow(bare, path);
            });
            if (!named)
                all.insert(failure.first);
        }
        differences->all.assign(all.begin(), all.end());
        differences->tracked.assign(tracked.begin(), tracked.end());
        return 0;
    };

    // The result as a verification sees it. The threads' list names every path that can differ
    // (cleaning only removes differences) in a form libgit2's path lists read correctly, so the
    // status of just these paths is the status of everything. What the clean kept is no
    // difference (see below) and stays out of the list: build outputs and caches, however many,
    // are not looked at again; nor is what the clean removed.
    std::vector<char *> strings;
    if (parallel) {
        for (std::string &path : candidates) {
            const bool removed = std::binary_search(cleaned.removed.begin(), cleaned.removed.end(),
                                                    ContainerPaths::withoutTrailingSlash(path));
            if (!removed && !cleaned.keeps(path))
                strings.push_back(path.data());
        }
        if (strings.empty())
            return finish();
    }
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY;
    git_status_list *list = nullptr;
    if (parallel) {
        options.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
        options.pathspec.strings = strings.data();
        options.pathspec.count = strings.size();
        error = git_status_list_new(&list, fresh, &options);
    } else {
        error = statusListInParallel(&list, fresh, options, openCopy, settings);
    }
    if (error != 0)
        return error;
    GitStatusListPtr listHolder(list);
    for (size_t i = 0; i < git_status_list_entrycount(list); ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        if (entry->status != GIT_STATUS_WT_NEW) {
            addStatusEntryPaths(entry, &tracked);
        } else if (entry->index_to_workdir && entry->index_to_workdir->new_file.path
                   && cleaned.keeps(entry->index_to_workdir->new_file.path)) {
            // Left as git's clean leaves it; the status now may no longer see it as ignored
            // (its ".gitignore" was untracked and went).
            continue;
        }
        addStatusEntryPaths(entry, &all);
    }
    return finish();
}

QString describedDifference(const std::string &path, const std::map<std::string, int> &notRemoved)
{
    const QString shown = escapeLogText(pathDisplayText(QByteArray::fromStdString(path)));
    const std::string bare = ContainerPaths::withoutTrailingSlash(path);
    for (auto it = notRemoved.lower_bound(bare); it != notRemoved.end(); ++it) {
        const std::string failed = ContainerPaths::withoutTrailingSlash(it->first);
        if (failed.compare(0, bare.size(), bare) != 0)
            break;
        if (failed.size() != bare.size() && failed[bare.size()] != '/')
            continue;
        const QString reason = qt_error_string(it->second);
        if (failed == bare)
            return QStringLiteral("%1 (could not remove: %2)").arg(shown, reason);
        return QStringLiteral("%1 (could not remove %2: %3)")
            .arg(shown, escapeLogText(pathDisplayText(QByteArray::fromStdString(it->first))), reason);
    }
    return shown;
}

std::string fileOfFailedWrite(const std::string &gitText, const std::string &workdir)
{
    for (const char *lead : {"could not write to '", "could not open '", "failed to make directory '"}) {
        const size_t leadLength = std::strlen(lead);
        if (gitText.compare(0, leadLength, lead) != 0)
            continue;
        // The path runs to the last quote: a quote in a file name is part of it.
        const size_t end = gitText.rfind('\'');
        if (end == std::string::npos || end <= leadLength)
            return std::string();
        const std::string path = gitText.substr(leadLength, end - leadLength);
        if (workdir.empty() || path.size() <= workdir.size() || path.compare(0, workdir.size(), workdir) != 0)
            return std::string();
        return path.substr(workdir.size());
    }
    return std::string();
}
