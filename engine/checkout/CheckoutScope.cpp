#include "CheckoutScope.h"

#include "ContainerPaths.h"
#include "GitHolders.h"

#include <map>
#include <utility>

namespace {

// Answers, for a path of the working directory, whether the index or HEAD's tree has an entry at
// it, below it (it stands where they have a folder), or a file, a link or a gitlink at one of
// the folders above it (it lies where they have something else than a folder). Paths come
// sorted: what holds for a folder is worked out once for all the paths in it.
class TrackedNeighbourhood
{
public:
    TrackedNeighbourhood(git_repository *repo, git_index *index, const git_tree *head)
        : m_repo(repo), m_index(index), m_head(head)
    {
    }

    bool meets(const std::string &entry)
    {
        const std::string path = ContainerPaths::withoutTrailingSlash(entry);
        if (path.empty())
            return true;
        const size_t slash = path.rfind('/');
        const Folder &folder = folderOf(slash == std::string::npos ? std::string() : path.substr(0, slash));
        if (folder.meets)
            return true;
        if (git_index_get_bypath(m_index, path.c_str(), 0))
            return true;
        size_t position = 0;
        if (git_index_find_prefix(&position, m_index, (path + '/').c_str()) == 0)
            return true;
        git_error_clear(); // neither at it nor below it
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        return folder.head && git_tree_entry_byname(folder.head, name.c_str());
    }

private:
    struct Folder {
        std::string path;
        // A file, a link or a gitlink of the index or of HEAD at the folder or above it, or a
        // tree of HEAD that cannot be read (the paths then stay in the list, which only narrows
        // the checkout less).
        bool meets = false;
        const git_tree *head = nullptr; // HEAD's tree of the folder; none when HEAD has no such folder
    };

    const Folder &folderOf(const std::string &path)
    {
        if (m_folderKnown && m_folder.path == path)
            return m_folder;
        m_folderKnown = true;
        m_folder = Folder{path, false, m_head};
        for (size_t start = 0; !path.empty();) {
            const size_t slash = path.find('/', start);
            const std::string above = path.substr(0, slash);
            if (git_index_get_bypath(m_index, above.c_str(), 0)) {
                m_folder.meets = true;
                break;
            }
            git_error_clear();
            if (m_folder.head)
                m_folder.head = subtree(above, m_folder.head, above.substr(start), &m_folder.meets);
            if (m_folder.meets || slash == std::string::npos)
                break;
            start = slash + 1;
        }
        return m_folder;
    }

    // HEAD's tree of the folder `folder`, the entry `name` of parent, read once: the list names
    // many entries of each folder. Null when HEAD has nothing there; *meets set when it has
    // something else than a folder there or its tree cannot be read.
    const git_tree *subtree(const std::string &folder, const git_tree *parent, const std::string &name, bool *meets)
    {
        const auto known = m_trees.find(folder);
        if (known != m_trees.end())
            return known->second.get();
        const git_tree_entry *entry = git_tree_entry_byname(parent, name.c_str());
        if (!entry)
            return nullptr;
        if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
            *meets = true;
            return nullptr;
        }
        git_tree *tree = nullptr;
        if (git_tree_lookup(&tree, m_repo, git_tree_entry_id(entry)) != 0) {
            git_error_clear();
            *meets = true;
            return nullptr;
        }
        return m_trees.emplace(folder, GitTreePtr(tree)).first->second.get();
    }

    git_repository *m_repo;
    git_index *m_index;
    const git_tree *m_head;
    std::map<std::string, GitTreePtr> m_trees; // HEAD's folders read so far, by path
    bool m_folderKnown = false;
    Folder m_folder; // the folder of the last path asked about
};

} // namespace

bool findCheckoutScope(std::vector<std::string> *paths, git_repository *repo, const RepositoryCopyOpener &openCopy,
                       const ParallelStatusSettings &settings, StatusFindings *foundOut)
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
    std::vector<std::string> found;
    StatusVerdicts verdicts;
    if (!pathsNotUnmodifiedInParallel(&found, repo, options, openCopy, settings, foundOut ? &verdicts : nullptr))
        return false;

    // The index the threads read (they read it afresh from its file) and HEAD's tree, which
    // together hold every path of the baseline and of the version.
    git_index *index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return false;
    }
    GitIndexPtr indexHolder(index);
    git_object *head = nullptr;
    if (git_revparse_single(&head, repo, "HEAD^{tree}") != 0)
        git_error_clear(); // an unborn branch: the index alone
    GitObjectPtr headHolder(head);
    TrackedNeighbourhood tracked(repo, index, reinterpret_cast<const git_tree *>(head));
    for (const std::string &path : found) {
        if (tracked.meets(path))
            paths->push_back(path);
    }
    if (foundOut) {
        foundOut->paths = std::move(found);
        foundOut->verdicts = std::move(verdicts);
    }
    return true;
}
