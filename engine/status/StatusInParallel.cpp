#include "StatusInParallel.h"

#include "ContainerPaths.h"
#include "GitHolders.h"

#include <git2/sys/repository.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The options of a verification are the ones the parallel run reproduces exactly; when only the
// paths are asked for, ignored entries can be included too.
bool optionsSupported(const git_status_options &options, bool pathsOnly)
{
    const unsigned int supported = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX
        | GIT_STATUS_OPT_SORT_CASE_SENSITIVELY | (pathsOnly ? unsigned(GIT_STATUS_OPT_INCLUDE_IGNORED) : 0u);
    return options.show == GIT_STATUS_SHOW_INDEX_AND_WORKDIR && (options.flags & ~supported) == 0
        && options.pathspec.count == 0 && !options.baseline;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

using ContainerPaths::withoutTrailingSlash;

// Whether libgit2 takes the name of one entry literally when a path list names it or a path
// below it. With pattern matching off, libgit2 still reads each entry of a path list as a
// pattern when it decides on folders (and, in a checkout, on every entry of the working
// directory): it drops an entry that starts with "#", reads a leading "!" as "not", cuts off
// trailing spaces and tabs and everything from a line break, vertical tab or form feed on,
// drops the backslash before a space, and stops matching the contents of a folder whose entry
// holds "*", "?" or "["; a checkout also drops the backslashes of its paths' common beginning.
// A name with none of these characters is read as it is.
bool nameCanBeListed(const char *name, size_t length)
{
    if (length == 0 || name[0] == '#' || name[0] == '!' || name[length - 1] == ' ')
        return false;
    for (size_t i = 0; i < length; ++i) {
        switch (name[i]) {
        case '*':
        case '?':
        case '[':
        case '\\':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return false;
        default:
            break;
        }
    }
    return true;
}

// The longest beginning of path (itself, or one of its folders) that a path list can name: every
// name up to there passes nameCanBeListed. A trailing "/" (an untracked folder) is kept. Empty
// when the first name does not pass.
std::string listablePart(const std::string &path)
{
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (!nameCanBeListed(path.data() + start, end - start))
            return path.substr(0, start == 0 ? 0 : start - 1);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return path;
}

// One piece of the working directory for one libgit2 status: sibling entries (files and
// directories, tracked or not) below one directory.
struct Group {
    std::vector<std::pair<std::string, size_t>> paths; // path, index entries at or below it
    // An index entry below the group's directory, listed when none of the group's own paths is
    // tracked (see the header); empty for the top directory.
    std::string anchor;

    size_t weight() const
    {
        size_t sum = 0;
        for (const auto &path : paths)
            sum += path.second;
        return sum;
    }

    std::vector<std::string> pathList() const
    {
        std::vector<std::string> list;
        for (const auto &path : paths)
            list.push_back(path.first);
        if (weight() == 0 && !anchor.empty())
            list.push_back(anchor);
        return list;
    }
};

// What the planning and the checks read: the index's paths (sorted, as the index keeps them)
// and HEAD's tree.
class RepositoryView
{
public:
    RepositoryView(git_repository *repo, std::vector<const char *> indexPaths, git_tree *head)
        : m_repo(repo), m_paths(std::move(indexPaths)), m_head(head)
    {
    }

    const std::vector<const char *> &paths() const { return m_paths; }

    // The names in HEAD's directory `prefix` ("" or ending in "/"): paths that only HEAD has
    // (deleted from the index) belong to a group as well. False when it cannot be read.
    bool headNames(const std::string &prefix, std::vector<std::string> *names) const
    {
        if (!m_head)
            return true;
        GitTreePtr subtreeHolder;
        const git_tree *tree = m_head;
        if (!prefix.empty()) {
            git_tree_entry *entry = nullptr;
            if (git_tree_entry_bypath(&entry, m_head, withoutTrailingSlash(prefix).c_str()) != 0) {
                git_error_clear();
                return true; // not in HEAD
            }
            GitTreeEntryPtr entryHolder(entry);
            if (git_tree_entry_type(entry) != GIT_OBJECT_TREE)
                return true;
            git_tree *subtree = nullptr;
            if (git_tree_lookup(&subtree, m_repo, git_tree_entry_id(entry)) != 0) {
                git_error_clear();
                return false;
            }
            subtreeHolder.reset(subtree);
            tree = subtree;
        }
        const size_t count = git_tree_entrycount(tree);
        for (size_t i = 0; i < count; ++i)
            names->emplace_back(git_tree_entry_name(git_tree_entry_byindex(tree, i)));
        return true;
    }

    // True when the index has entries below path (a directory there).
    bool hasIndexEntriesBelow(const std::string &path) const
    {
        const std::string prefix = path + '/';
        const auto at = std::lower_bound(m_paths.begin(), m_paths.end(), prefix,
                                         [](const char *entry, const std::string &key) { return std::strcmp(entry, key.c_str()) < 0; });
        return at != m_paths.end() && std::strncmp(*at, prefix.c_str(), prefix.size()) == 0;
    }

    // True when the index or HEAD's tree has entries below path (a directory there).
    bool hasEntriesBelow(const std::string &path) const
    {
        if (hasIndexEntriesBelow(path))
            return true;
        if (!m_head)
            return false;
        git_tree_entry *entry = nullptr;
        if (git_tree_entry_bypath(&entry, m_head, path.c_str()) != 0) {
            git_error_clear();
            return false;
        }
        GitTreeEntryPtr holder(entry);
        return git_tree_entry_type(entry) == GIT_OBJECT_TREE;
    }

    // A listed path that libgit2's index or tree walk could pass over in this list: a
    // directory "d" of the index or of HEAD listed together with a name that sorts between
    // "d" and "d/". Empty when there is none.
    std::string endangeredPath(const std::vector<std::string> &list) const
    {
        std::vector<std::string> sorted;
        for (const std::string &path : list)
            sorted.push_back(withoutTrailingSlash(path));
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i) {
            for (size_t j = i + 1; j < sorted.size() && startsWith(sorted[j], sorted[i]); ++j) {
                if (static_cast<unsigned char>(sorted[j][sorted[i].size()]) < '/') {
                    if (hasEntriesBelow(sorted[i]))
                        return sorted[i];
                    break;
                }
            }
        }
        return std::string();
    }

private:
    git_repository *m_repo;
    std::vector<const char *> m_paths;
    git_tree *m_head;
};

// Opens the folder `prefix` ("" or ending in "/") of the working directory for listing. A link
// that stands where the index has a folder is not followed: libgit2 examines the link as one
// entry, so the folder is not split (it is listed as a whole).
DIR *openFolder(const std::string &workdir, const std::string &prefix)
{
    int error = 0;
    const int fd = ContainerPaths::openFolderBelow(workdir, prefix, &error);
    if (fd < 0)
        return nullptr;
    DIR *stream = ::fdopendir(fd);
    if (!stream)
        ::close(fd);
    return stream;
}

// How many entries (tracked or not, ignored ones too) the working directory holds, estimated
// without walking it: a few of the index's folders, picked evenly over its entries (so that full
// folders are picked more often), are listed, names only, and the index's entry count is
// multiplied by the number of names listed there for each name the index has there. `paths`:
// the index's paths, sorted.
size_t workdirEntriesEstimate(const std::vector<const char *> &paths, const std::string &workdir)
{
    const size_t samples = 24;
    if (paths.empty())
        return 0;
    std::set<std::string> folders;
    for (size_t k = 0; k < samples; ++k) {
        const char *path = paths[k * paths.size() / samples];
        const char *slash = std::strrchr(path, '/');
        if (slash) // the top folder, mostly the kit's own folders, tells little
            folders.insert(std::string(path, size_t(slash - path) + 1));
    }
    size_t listed = 0;
    size_t tracked = 0;
    for (const std::string &prefix : folders) {
        DIR *stream = openFolder(workdir, prefix);
        if (!stream)
            continue;
        size_t names = 0;
        while (const struct dirent *item = ::readdir(stream)) {
            const char *name = item->d_name;
            if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))))
                ++names;
        }
        ::closedir(stream);
        // The index's names in the folder: its entries there, each folder below counted once
        // (the entries with the folder's prefix come together in the index's order).
        size_t indexNames = 0;
        std::string last;
        for (auto at = std::lower_bound(paths.begin(), paths.end(), prefix,
                                        [](const char *entry, const std::string &key) { return std::strcmp(entry, key.c_str()) < 0; });
             at != paths.end() && std::strncmp(*at, prefix.c_str(), prefix.size()) == 0; ++at) {
            const char *rest = *at + prefix.size();
            const char *slash = std::strchr(rest, '/');
            const size_t length = slash ? size_t(slash - rest) : std::strlen(rest);
            if (last.compare(0, std::string::npos, rest, length) != 0) {
                last.assign(rest, length);
                ++indexNames;
            }
        }
        listed += names;
        tracked += indexNames;
    }
    if (tracked == 0 || listed <= tracked)
        return paths.size();
    return paths.size() / tracked * listed + paths.size() % tracked * listed / tracked;
}

// Cuts the working directory into groups of about `target` index entries each.
class GroupPlanner
{
public:
    GroupPlanner(const RepositoryView &view, std::string workdir, size_t target)
        : m_view(view), m_workdir(std::move(workdir)), m_target(std::max<size_t>(1, target))
    {
    }

    // False when the top directory cannot be listed.
    bool plan(std::vector<Group> *groups) { return split(std::string(), 0, m_view.paths().size(), groups); }

private:
    struct Child {
        size_t first = 0;
        size_t end = 0; // index entries [first, end) are at or below the child
        bool directory = false;
    };

    // Splits the directory `prefix` ("" or ending in "/"), whose index entries are [first, end).
    // The children come from the index, from HEAD's tree and from the directory's listing, so
    // that deleted and untracked entries belong to a group too. A directory that cannot be
    // listed, or that holds a name a path list cannot give (nameCanBeListed), is not split: it
    // is examined as a whole, and at the top the plain status answers.
    bool split(const std::string &prefix, size_t first, size_t end, std::vector<Group> *groups)
    {
        const std::vector<const char *> &paths = m_view.paths();
        std::map<std::string, Child> children;
        for (size_t i = first; i < end;) {
            const char *rest = paths[i] + prefix.size();
            const char *slash = std::strchr(rest, '/');
            const std::string name = slash ? std::string(rest, size_t(slash - rest)) : std::string(rest);
            if (!nameCanBeListed(name.data(), name.size()))
                return false;
            size_t next = i + 1;
            if (slash) {
                const std::string below = prefix + name + '/';
                while (next < end && std::strncmp(paths[next], below.c_str(), below.size()) == 0)
                    ++next;
            }
            children[name] = Child{i, next, slash != nullptr};
            i = next;
        }

        std::vector<std::string> headNames;
        if (!m_view.headNames(prefix, &headNames))
            return false;
        for (const std::string &name : headNames) {
            if (!nameCanBeListed(name.data(), name.size()))
                return false;
            children.emplace(name, Child{});
        }

        DIR *stream = openFolder(m_workdir, prefix);
        if (!stream)
            return false;
        errno = 0;
        bool listable = true;
        while (const struct dirent *item = ::readdir(stream)) {
            const char *name = item->d_name;
            const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
            if (!dots && !(prefix.empty() && std::strcmp(name, ".git") == 0)) {
                listable = listable && nameCanBeListed(name, std::strlen(name));
                children.emplace(name, Child{});
            }
            errno = 0;
        }
        const bool listed = errno == 0;
        ::closedir(stream);
        if (!listed || !listable)
            return false;

        // The anchor is listed as it is: one of the index entries below whose whole path a path
        // list can give.
        std::string anchor;
        if (!prefix.empty() && first != end) {
            size_t i = first;
            while (i < end && listablePart(paths[i]).size() != std::strlen(paths[i]))
                ++i;
            if (i == end)
                return false;
            anchor = paths[i];
        }
        Group pending;
        pending.anchor = anchor;
        size_t pendingWeight = 0;
        const auto flush = [&] {
            if (!pending.paths.empty())
                groups->push_back(std::move(pending));
            pending = Group();
            pending.anchor = anchor;
            pendingWeight = 0;
        };
        for (const auto &child : children) {
            const std::string path = prefix + child.first;
            const size_t weight = child.second.end - child.second.first;
            if (child.second.directory && weight > m_target) {
                if (!split(path + '/', child.second.first, child.second.end, groups))
                    groups->push_back(Group{{{path, weight}}, anchor});
                continue;
            }
            pending.paths.emplace_back(path, weight);
            pendingWeight += weight;
            if (pendingWeight >= m_target)
                flush();
        }
        flush();
        return true;
    }

    const RepositoryView &m_view;
    const std::string m_workdir;
    const size_t m_target;
};

// Takes the directories that libgit2 could pass over out of their groups into groups of their
// own. False when a list stays unsafe (then the plain status is taken).
bool separateEndangeredPaths(const RepositoryView &view, std::vector<Group> *groups)
{
    for (size_t g = 0; g < groups->size(); ++g) {
        for (;;) {
            Group &group = (*groups)[g];
            const std::string endangered = view.endangeredPath(group.pathList());
            if (endangered.empty())
                break;
            const auto at = std::find_if(group.paths.begin(), group.paths.end(),
                                         [&](const std::pair<std::string, size_t> &path) { return path.first == endangered; });
            if (at == group.paths.end() || group.paths.size() == 1)
                return false; // the anchor itself, or nothing left to separate
            Group alone{{*at}, group.anchor};
            group.paths.erase(at);
            groups->push_back(std::move(alone)); // checked in its turn
        }
    }
    return true;
}

// The paths one status names, with the parents of its untracked entries.
struct Findings {
    std::vector<std::string> paths;
    StatusVerdicts verdicts;
    bool failed = false;
};

void collectPaths(git_status_list *list, Findings *findings)
{
    const size_t count = git_status_list_entrycount(list);
    for (size_t i = 0; i < count; ++i) {
        const git_status_entry *entry = git_status_byindex(list, i);
        if (!entry)
            continue;
        addStatusEntryPaths(entry, &findings->paths);
        findings->verdicts.add(entry);
    }
}

// libgit2's status of the listed paths only.
int statusOfPaths(git_status_list **out, git_repository *repo, const git_status_options &options,
                  const std::vector<std::string> &list)
{
    std::vector<char *> strings;
    for (const std::string &path : list)
        strings.push_back(const_cast<char *>(path.c_str()));
    git_status_options restricted = options;
    restricted.flags |= GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    restricted.pathspec.strings = strings.data();
    restricted.pathspec.count = strings.size();
    return git_status_list_new(out, repo, &restricted);
}

// What the threads build their index objects from: the index's capabilities, when its file was
// written, and its entries as the calling thread read them (their paths point into that index,
// which nothing changes while the threads run). The threads read this plain copy, never the
// index object itself.
struct IndexSnapshot {
    int capabilities = 0;
    // When the index file was last written; zero when it has none.
    long long writtenSeconds = 0;
    long long writtenNanoseconds = 0;
    std::vector<git_index_entry> entries; // in the index's order: by path, then stage
};

// The positions of the entries at or below path ("d" itself and "d/..."; not "d-x" or "d.x").
void addEntriesAtOrBelow(const std::vector<git_index_entry> &entries, const std::string &path,
                         std::vector<size_t> *positions)
{
    const auto byPath = [](const git_index_entry &entry, const std::string &key) { return std::strcmp(entry.path, key.c_str()) < 0; };
    for (auto at = std::lower_bound(entries.begin(), entries.end(), path, byPath);
         at != entries.end() && path == at->path; ++at)
        positions->push_back(size_t(at - entries.begin()));
    const std::string below = path + '/';
    for (auto at = std::lower_bound(entries.begin(), entries.end(), below, byPath);
         at != entries.end() && std::strncmp(at->path, below.c_str(), below.size()) == 0; ++at)
        positions->push_back(size_t(at - entries.begin()));
}

// An index object of its own for one group: the snapshot's entries at or below the group's
// paths, the only ones that a status restricted to those paths reads, with their stat data and
// flags. libgit2 keeps state in an index object that a status changes or reads from elsewhere
// (the repository that owns it, which the submodule lookup of a gitlink entry uses, and the count
// of its readers), so no two threads ever use the same one. An index object that was not read
// from a file does not know when the file was written, and libgit2 would then trust the recorded
// data of entries written at the same time as the file or later, which a change at that same
// time leaves alike; such entries get the recorded size 0 here, as git marks them, so that their
// files are read.
int groupIndex(const IndexSnapshot &snapshot, const std::vector<std::string> &paths, git_index **out)
{
    *out = nullptr;
    git_index *index = nullptr;
    int error = git_index_new(&index);
    if (error != 0)
        return error;
    GitIndexPtr holder(index);
    error = git_index_set_caps(index, snapshot.capabilities);
    if (error != 0)
        return error;
    std::vector<size_t> positions;
    for (const std::string &path : paths)
        addEntriesAtOrBelow(snapshot.entries, withoutTrailingSlash(path), &positions);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (const size_t position : positions) {
        git_index_entry entry = snapshot.entries[position];
        const bool racy = snapshot.writtenSeconds != 0
            && (entry.mtime.seconds > snapshot.writtenSeconds
                || (entry.mtime.seconds == snapshot.writtenSeconds && entry.mtime.nanoseconds >= snapshot.writtenNanoseconds));
        if (racy)
            entry.file_size = 0;
        error = git_index_add(index, &entry);
        if (error != 0)
            return error;
    }
    *out = holder.release();
    return 0;
}

// Each thread opens its repository object and takes groups until none is left, each examined
// with an index object of its own (groupIndex). libgit2's status only keeps that index as it is
// when told not to refresh it.
std::vector<Findings> examineGroups(const std::vector<Group> &groups, unsigned threads, const git_status_options &options,
                                    const IndexSnapshot &index, const RepositoryCopyOpener &openCopy)
{
    git_status_options copiedIndexOptions = options;
    copiedIndexOptions.flags |= GIT_STATUS_OPT_NO_REFRESH;
    std::vector<Findings> findings(threads);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    const auto work = [&](Findings *mine) {
        const auto fail = [&] {
            git_error_clear();
            mine->failed = true;
            stop = true;
        };
        git_repository *copy = nullptr;
        if (openCopy(&copy) != 0) {
            git_repository_free(copy);
            fail();
            return;
        }
        GitRepositoryPtr copyHolder(copy);
        for (size_t g = next++; g < groups.size() && !stop; g = next++) {
            const std::vector<std::string> paths = groups[g].pathList();
            git_index *ownIndex = nullptr;
            if (groupIndex(index, paths, &ownIndex) != 0) {
                fail();
                return;
            }
            GitIndexPtr ownIndexHolder(ownIndex); // the repository object keeps a reference of its own
            if (git_repository_set_index(copy, ownIndex) != 0) {
                fail();
                return;
            }
            git_status_list *list = nullptr;
            if (statusOfPaths(&list, copy, copiedIndexOptions, paths) != 0) {
                fail();
                return;
            }
            GitStatusListPtr listHolder(list);
            collectPaths(list, mine);
        }
    };
    std::vector<std::thread> running;
    for (unsigned t = 1; t < threads; ++t)
        running.emplace_back(work, &findings[t]);
    work(&findings[0]);
    for (std::thread &thread : running)
        thread.join();
    return findings;
}

// The threads' findings as one sorted list (see statusListInParallel); false when the plain
// status has to answer instead.
bool findPathsInParallel(std::vector<std::string> *out, git_repository *repo, const git_status_options &options,
                         const RepositoryCopyOpener &openCopy, const ParallelStatusSettings &settings, bool pathsOnly,
                         StatusVerdicts *verdicts = nullptr)
{
    const unsigned threads = parallelThreadCount(settings);
    const char *workdir = git_repository_workdir(repo);
    if (!optionsSupported(options, pathsOnly) || threads < 2 || !workdir)
        return false;

    git_index *index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return false;
    }
    GitIndexPtr indexHolder(index);
    // The status reads the index afresh when it changed on disk; so does the plan.
    if (git_index_read(index, 0) != 0)
        git_error_clear();
    const size_t count = git_index_entrycount(index);
    if (git_index_has_conflicts(index) || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE))
        return false;
    std::vector<const char *> indexPaths;
    indexPaths.reserve(count);
    for (size_t i = 0; i < count; ++i)
        indexPaths.push_back(git_index_get_byindex(index, i)->path);
    // What a status examines is the working directory, whose untracked and ignored entries (build
    // outputs) can outnumber the index's many times over.
    if (count < settings.minimumEntries && workdirEntriesEstimate(indexPaths, workdir) < settings.minimumEntries)
        return false;

    git_object *head = nullptr;
    if (git_revparse_single(&head, repo, "HEAD^{tree}") != 0)
        git_error_clear(); // an unborn branch: there is no tree to compare with
    GitObjectPtr headHolder(head);

    const RepositoryView view(repo, std::move(indexPaths), reinterpret_cast<git_tree *>(head));

    std::vector<Group> groups;
    GroupPlanner planner(view, workdir, count / (threads * 3));
    if (!planner.plan(&groups) || !separateEndangeredPaths(view, &groups))
        return false;
    // The heaviest groups go first, so that no thread is left with a big one at the end.
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.weight() > b.weight(); });

    IndexSnapshot snapshot;
    struct stat indexFile;
    const char *indexPath = git_index_path(index);
    if (indexPath && ::stat(indexPath, &indexFile) == 0) {
        snapshot.writtenSeconds = static_cast<long long>(indexFile.st_mtim.tv_sec);
        snapshot.writtenNanoseconds = static_cast<long long>(indexFile.st_mtim.tv_nsec);
    }
    snapshot.capabilities = git_index_caps(index);
    snapshot.entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        snapshot.entries.push_back(*git_index_get_byindex(index, i));
    const std::vector<Findings> allFindings = examineGroups(groups, threads, options, snapshot, openCopy);
    // Each found path goes into the list as far as a path list can name it (listablePart): a
    // path below a name that libgit2 could misread is named by the folder above that name,
    // which takes in everything below it. A path at the top that cannot be named leaves the
    // answer to the plain status.
    std::set<std::string> found;
    // Its directory keeps one of its index entries in the list (see the header).
    const auto addAnchorFor = [&](const std::string &entry) {
        const std::string path = withoutTrailingSlash(entry);
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return true;
        size_t position = 0;
        if (git_index_find_prefix(&position, index, path.substr(0, slash + 1).c_str()) != 0) {
            git_error_clear();
            return false;
        }
        const std::string anchor = listablePart(git_index_get_byindex(index, position)->path);
        if (anchor.empty())
            return false;
        found.insert(anchor);
        return true;
    };
    for (const Findings &findings : allFindings) {
        if (findings.failed)
            return false;
        for (const std::string &path : findings.paths) {
            const std::string listable = listablePart(path);
            if (listable.empty())
                return false;
            found.insert(listable);
            // A folder named in place of a path below it needs an anchor when it holds no
            // index entries itself.
            if (listable != path && !view.hasIndexEntriesBelow(listable) && !addAnchorFor(listable))
                return false;
        }
        for (const std::string &untracked : findings.verdicts.untracked) {
            if (listablePart(untracked) == untracked && !addAnchorFor(untracked))
                return false;
        }
    }
    out->assign(found.begin(), found.end());
    if (!view.endangeredPath(*out).empty())
        return false;
    if (verdicts) {
        for (const Findings &findings : allFindings) {
            const StatusVerdicts &found = findings.verdicts;
            verdicts->untracked.insert(verdicts->untracked.end(), found.untracked.begin(), found.untracked.end());
            verdicts->ignored.insert(verdicts->ignored.end(), found.ignored.begin(), found.ignored.end());
        }
        verdicts->sort();
    }
    return true;
}

} // namespace

unsigned parallelThreadCount(const ParallelStatusSettings &settings)
{
    if (settings.threads != 0)
        return settings.threads;
    return std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
}

bool pathsNotUnmodifiedInParallel(std::vector<std::string> *paths, git_repository *repo,
                                  const git_status_options &options, const RepositoryCopyOpener &openCopy,
                                  const ParallelStatusSettings &settings, StatusVerdicts *verdicts)
{
    paths->clear();
    if (verdicts)
        *verdicts = StatusVerdicts();
    if (findPathsInParallel(paths, repo, options, openCopy, settings, true, verdicts))
        return true;
    paths->clear();
    if (verdicts)
        *verdicts = StatusVerdicts();
    return false;
}

void StatusVerdicts::add(const git_status_entry *entry)
{
    if (!entry->index_to_workdir || !entry->index_to_workdir->new_file.path)
        return;
    if (entry->status & GIT_STATUS_WT_NEW)
        untracked.emplace_back(entry->index_to_workdir->new_file.path);
    else if (entry->status == GIT_STATUS_IGNORED)
        ignored.emplace_back(entry->index_to_workdir->new_file.path);
}

void StatusVerdicts::sort()
{
    std::sort(untracked.begin(), untracked.end());
    std::sort(ignored.begin(), ignored.end());
}

int statusListInParallel(git_status_list **out, git_repository *repo, const git_status_options &options,
                         const RepositoryCopyOpener &openCopy, const ParallelStatusSettings &settings,
                         bool *examinedInParallel)
{
    *out = nullptr;
    if (examinedInParallel)
        *examinedInParallel = false;
    std::vector<std::string> list;
    if (!findPathsInParallel(&list, repo, options, openCopy, settings, false))
        return git_status_list_new(out, repo, &options);
    // Nothing differs: a list that names only the git directory, which the status never
    // reports, gives the empty status list without looking at anything else.
    if (list.empty())
        list.emplace_back(".git");
    if (examinedInParallel)
        *examinedInParallel = true;
    return statusOfPaths(out, repo, options, list);
}

bool pathListNaming(const std::vector<std::string> &paths, std::vector<std::string> *list)
{
    list->clear();
    std::set<std::string> named;
    std::set<std::string> folders; // named in place of a path below them
    for (const std::string &path : paths) {
        const std::string listable = listablePart(path);
        if (listable.empty())
            return false;
        named.insert(listable);
        if (listable != path)
            folders.insert(listable);
    }
    for (const std::string &folder : folders) {
        for (auto at = named.upper_bound(folder); at != named.end() && startsWith(*at, folder); ++at) {
            if (static_cast<unsigned char>((*at)[folder.size()]) < '/')
                return false;
        }
    }
    list->assign(named.begin(), named.end());
    return true;
}
