#include "CheckoutPathSweep.h"

#include "CheckoutMoveAside.h"
#include "ContainerPaths.h"
#include "FolderNesting.h"
#include "GitHolders.h"
#include "NonFileEntries.h"
#include "TaskQueue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using ContainerPaths::FolderHandle;

// Opens a directory without following a link; listable tells whether its entries can be read.
int openDirectoryAt(int parentFd, const char *name, bool *listable)
{
    *listable = true;
    const int fd = ContainerPaths::openFolderAt(parentFd, name);
    if (fd >= 0 || errno != EACCES)
        return fd;
    // A directory that may be entered but not listed: its entries are still looked at by name.
    *listable = false;
    return ::openat(parentFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

unsigned char directoryEntryTypeOf(mode_t mode)
{
    return static_cast<unsigned char>(IFTODT(mode));
}

// A pipe, a socket or a device node (see NonFileEntries). libgit2's checkout does not see such an
// entry and opens it to write the file there: a pipe blocks until something reads it, a device
// takes the content, a socket refuses it.
bool isSpecialType(unsigned char type)
{
    return type != DT_UNKNOWN && isSpecialEntry(DTTOIF(type));
}

const char *const attributesFileName = ".gitattributes";

// What a tree entry makes the checkout write at its path, as far as the sweep cares.
enum class EntryKind : unsigned char {
    Ignored,   // a submodule: nothing of it is written (only a pipe, socket or device there goes)
    File,      // a blob written as a regular file
    OtherBlob, // a blob written as something else (a link)
    Tree,
};

// Git's order of the entries of a tree: bytewise, a directory's name taken as if it ended in "/".
int compareInTreeOrder(const char *a, size_t aLength, bool aIsTree, const char *b, size_t bLength, bool bIsTree)
{
    const size_t common = std::min(aLength, bLength);
    const int prefix = std::memcmp(a, b, common);
    if (prefix != 0)
        return prefix;
    const unsigned char aNext = aLength > common ? static_cast<unsigned char>(a[common]) : (aIsTree ? '/' : '\0');
    const unsigned char bNext = bLength > common ? static_cast<unsigned char>(b[common]) : (bIsTree ? '/' : '\0');
    return int(aNext) - int(bNext);
}

// The target tree and all its subtrees as plain data, read once by the calling thread, so that
// the threads reading directories need no libgit2 object. Looking a name up gives the entry that
// git_tree_entry_byname gives.
class TreeTable
{
public:
    struct Entry {
        uint32_t nameOffset = 0;
        EntryKind kind = EntryKind::Ignored;
        int32_t subtree = -1;  // for a Tree entry: its table
        int32_t resolved = -1; // the entry that a look-up of this entry's name gives, or -1
    };
    struct Tree {
        uint32_t first = 0; // entries [first, first + count) in the tree's order
        uint32_t count = 0;
        uint32_t sortedFirst = 0; // positions [sortedFirst, sortedFirst + count) of byName
        int readError = 0;        // a subtree that could not be read: libgit2's code and text
        QByteArray errorText;
        int32_t parent = -1;       // the tree that holds this one, and the entry naming it there
        int32_t nameEntry = -1;
        uint32_t level = 0;        // the number of names in the folder's path
    };

    void build(git_repository *repo, const git_tree *root)
    {
        std::vector<git_oid> ids(1);
        m_trees.emplace_back();
        for (size_t index = 0; index < m_trees.size(); ++index) {
            const git_tree *tree = root;
            GitTreePtr holder;
            if (index > 0) {
                git_tree *subtree = nullptr;
                const int error = git_tree_lookup(&subtree, repo, &ids[index]);
                if (error != 0) {
                    m_trees[index].readError = error;
                    m_trees[index].errorText = gitLastErrorBytes();
                    git_error_clear();
                    continue;
                }
                holder.reset(subtree);
                tree = subtree;
            }
            addEntries(tree, index, &ids);
        }
    }

    const Tree &tree(int index) const { return m_trees[size_t(index)]; }

    // The first folder of the tree (relative, in git's order) whose path has as many names as
    // libgit2 can no longer enter; empty when there is none. The trees are read level by level,
    // in git's order within a level, so the first one of that level is the first in git's order.
    std::string firstTooDeepFolder() const
    {
        if (m_firstTooDeep < 0)
            return std::string();
        std::vector<const char *> names; // from the folder up
        for (const Tree *tree = &m_trees[size_t(m_firstTooDeep)]; tree->parent >= 0; tree = &m_trees[size_t(tree->parent)])
            names.push_back(nameOf(m_entries[size_t(tree->nameEntry)]));
        std::string path;
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            path += (path.empty() ? "" : "/") + std::string(*name);
        return path;
    }
    const Entry &entry(uint32_t index) const { return m_entries[index]; }
    const char *nameOf(const Entry &entry) const { return m_names.data() + entry.nameOffset; }

    const Entry *find(int treeIndex, const char *name) const
    {
        const Tree &tree = m_trees[size_t(treeIndex)];
        const auto begin = m_byName.begin() + tree.sortedFirst;
        const auto end = begin + tree.count;
        const auto found = std::lower_bound(begin, end, name, [this](uint32_t position, const char *wanted) {
            return std::strcmp(m_names.data() + m_entries[position].nameOffset, wanted) < 0;
        });
        if (found == end || std::strcmp(nameOf(m_entries[*found]), name) != 0)
            return nullptr;
        const int32_t resolved = m_entries[*found].resolved;
        return resolved < 0 ? nullptr : &m_entries[size_t(resolved)];
    }

private:
    void addEntries(const git_tree *tree, size_t index, std::vector<git_oid> *ids)
    {
        const size_t count = git_tree_entrycount(tree);
        const uint32_t first = uint32_t(m_entries.size());
        m_trees[index].first = first;
        m_trees[index].count = uint32_t(count);
        m_trees[index].sortedFirst = uint32_t(m_byName.size());
        bool regular = true;
        for (size_t i = 0; i < count; ++i) {
            const git_tree_entry *treeEntry = git_tree_entry_byindex(tree, i);
            const char *name = git_tree_entry_name(treeEntry);
            const size_t length = std::strlen(name);
            Entry entry;
            entry.nameOffset = uint32_t(m_names.size());
            entry.resolved = int32_t(first + i);
            const git_object_t type = git_tree_entry_type(treeEntry);
            if (type == GIT_OBJECT_TREE) {
                entry.kind = EntryKind::Tree;
                entry.subtree = int32_t(m_trees.size());
                m_trees.emplace_back();
                Tree &subtree = m_trees.back();
                subtree.parent = int32_t(index);
                subtree.nameEntry = int32_t(first + i);
                subtree.level = m_trees[index].level + 1;
                if (subtree.level == FolderNesting::tooDeepLevel && m_firstTooDeep < 0)
                    m_firstTooDeep = entry.subtree;
                ids->push_back(*git_tree_entry_id(treeEntry));
            } else if (type == GIT_OBJECT_BLOB) {
                const git_filemode_t mode = git_tree_entry_filemode(treeEntry);
                entry.kind = mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE ? EntryKind::File
                                                                                                : EntryKind::OtherBlob;
            }
            if (i > 0) {
                const Entry &previous = m_entries.back();
                const char *previousName = m_names.data() + previous.nameOffset;
                regular = regular
                    && compareInTreeOrder(previousName, std::strlen(previousName), previous.kind == EntryKind::Tree,
                                          name, length, entry.kind == EntryKind::Tree)
                        < 0;
            }
            m_names.insert(m_names.end(), name, name + length + 1);
            m_entries.push_back(entry);
            m_byName.push_back(first + uint32_t(i));
        }
        const auto sortedBegin = m_byName.begin() + m_trees[index].sortedFirst;
        std::sort(sortedBegin, m_byName.end(), [this](uint32_t a, uint32_t b) {
            return std::strcmp(m_names.data() + m_entries[a].nameOffset, m_names.data() + m_entries[b].nameOffset) < 0;
        });
        for (auto it = sortedBegin; regular && it != m_byName.end() && it + 1 != m_byName.end(); ++it)
            regular = std::strcmp(nameOf(m_entries[*it]), nameOf(m_entries[*(it + 1)])) != 0;
        if (regular)
            return;
        // Names out of git's order or given twice: such a tree is not one git writes, and each
        // name resolves to what libgit2's own look-up finds, if anything.
        for (size_t i = 0; i < count; ++i) {
            Entry &entry = m_entries[first + i];
            entry.resolved = -1;
            const git_tree_entry *found = git_tree_entry_byname(tree, nameOf(entry));
            for (size_t j = 0; found && j < count; ++j) {
                if (git_tree_entry_byindex(tree, j) == found) {
                    entry.resolved = int32_t(first + j);
                    break;
                }
            }
        }
    }

    std::vector<char> m_names;
    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_byName;
    std::vector<Tree> m_trees;
    int32_t m_firstTooDeep = -1;
};

// What reading one directory found, in the order in which a single depth-first pass meets it.
struct ScannedDirectory {
    enum class Opening : unsigned char {
        Opened,
        CannotEnter,    // the checkout reports what it cannot write there
        ReplacedByLink, // a link now stands where a directory was listed
    };
    struct Step {
        enum class Kind : unsigned char {
            SawAttributesFile,
            RemoveLink,
            RemoveUnreadableFile,
            RemoveEntryInTheWay, // a file where the tree has a directory
            RemoveSpecialEntry,  // a pipe, socket or device where the tree has an entry
            Enter,         // child
            ListingFailed, // errorNumber
            TreeUnreadable // the subtree's read error in the table
        };
        explicit Step(Kind kind, const char *name = nullptr) : kind(kind), name(name) {}
        Kind kind;
        const char *name;
        int errorNumber = 0;
        int tree = -1;
        std::unique_ptr<ScannedDirectory> child;
    };

    std::string relative; // "" or ending in "/"
    const char *name = nullptr;
    int tree = 0;
    Opening opening = Opening::Opened;
    std::vector<Step> steps;
    bool needsAction = false; // a step below removes something or ends the sweep
};

// Reads the directories of the working directory that the tree has, in several threads. Each
// queued directory holds its parent's descriptor until it has opened itself, so only the
// directories being read and those waiting for their children to open stay open.
class DirectoryScanner
{
public:
    explicit DirectoryScanner(const TreeTable &trees)
        : m_trees(trees), m_queue([this](Task &task) { run(&task); })
    {
    }

    // Starts reading from the root in other threads; finish() waits for them.
    void begin(ScannedDirectory *root, std::shared_ptr<FolderHandle> rootHandle)
    {
        m_queue.push(Task{root, nullptr, std::move(rootHandle), true});
        m_queue.startHelpers(TaskQueue<Task>::threadsFor(maxThreads) - 1);
    }

    // Reads along in the calling thread until every directory has been read.
    void finish() { m_queue.helpUntilDone(); }

private:
    static constexpr unsigned maxThreads = 8;

    struct Task {
        ScannedDirectory *directory = nullptr;
        std::shared_ptr<FolderHandle> parent; // until the directory is open
        std::shared_ptr<FolderHandle> handle;
        bool listable = true;
    };

    void run(Task *task)
    {
        ScannedDirectory *directory = task->directory;
        if (!task->handle) {
            bool listable = true;
            const int fd = openDirectoryAt(task->parent->fd(), directory->name, &listable);
            const int openError = errno;
            task->parent.reset();
            if (fd < 0) {
                directory->opening = openError == ELOOP || openError == ENOTDIR
                    ? ScannedDirectory::Opening::ReplacedByLink // replaced by a link meanwhile
                    : ScannedDirectory::Opening::CannotEnter;
                return;
            }
            task->handle = std::make_shared<FolderHandle>(fd);
            task->listable = listable;
        }
        if (task->listable)
            readListing(directory, task->handle);
        else
            lookAtTreeEntriesOneByOne(directory, task->handle);
    }

    void readListing(ScannedDirectory *directory, const std::shared_ptr<FolderHandle> &handle)
    {
        alignas(struct dirent64) char buffer[32768];
        for (;;) {
            const ssize_t size = ::getdents64(handle->fd(), buffer, sizeof buffer);
            if (size < 0) {
                directory->steps.emplace_back(ScannedDirectory::Step::Kind::ListingFailed);
                directory->steps.back().errorNumber = errno;
                return;
            }
            if (size == 0)
                return;
            for (ssize_t offset = 0; offset < size;) {
                const auto *item = reinterpret_cast<const struct dirent64 *>(buffer + offset);
                offset += item->d_reclen;
                const char *name = item->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (std::strcmp(name, attributesFileName) == 0)
                    directory->steps.emplace_back(ScannedDirectory::Step::Kind::SawAttributesFile);
                const TreeTable::Entry *entry = m_trees.find(directory->tree, name);
                if (!entry)
                    continue; // not in the tree: the checkout removes or keeps it without writing there
                if (!lookAt(directory, handle, *entry, item->d_type))
                    return;
            }
        }
    }

    void lookAtTreeEntriesOneByOne(ScannedDirectory *directory, const std::shared_ptr<FolderHandle> &handle)
    {
        struct stat attributes;
        if (::fstatat(handle->fd(), attributesFileName, &attributes, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            directory->steps.emplace_back(ScannedDirectory::Step::Kind::SawAttributesFile);
        const TreeTable::Tree &tree = m_trees.tree(directory->tree);
        for (uint32_t i = 0; i < tree.count; ++i) {
            const TreeTable::Entry &entry = m_trees.entry(tree.first + i);
            struct stat info;
            if (::fstatat(handle->fd(), m_trees.nameOf(entry), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // nothing there
            if (!lookAt(directory, handle, entry, directoryEntryTypeOf(info.st_mode)))
                return;
        }
    }

    // Notes what the entry needs; false when nothing after it in this directory matters.
    bool lookAt(ScannedDirectory *directory, const std::shared_ptr<FolderHandle> &handle,
                const TreeTable::Entry &entry, unsigned char type)
    {
        using Kind = ScannedDirectory::Step::Kind;
        const char *name = m_trees.nameOf(entry);
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::fstatat(handle->fd(), name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return true;
            type = directoryEntryTypeOf(info.st_mode);
        }

        // Removed whatever the tree has here, so that the checkout writes a file or makes a
        // directory in its place (an empty one for a submodule), as git replaces it; nothing
        // opens it.
        if (isSpecialType(type)) {
            directory->steps.emplace_back(Kind::RemoveSpecialEntry, name);
            return true;
        }
        if (entry.kind == EntryKind::Ignored)
            return true;

        if (type == DT_LNK) {
            directory->steps.emplace_back(Kind::RemoveLink, name);
            return true;
        }

        if (type == DT_REG && entry.kind == EntryKind::File) {
            if (::faccessat(handle->fd(), name, R_OK, AT_EACCESS) != 0 && errno == EACCES) {
                directory->steps.emplace_back(Kind::RemoveUnreadableFile, name);
            }
            return true;
        }

        if (type == DT_DIR && entry.kind == EntryKind::Tree) {
            if (m_trees.tree(entry.subtree).readError != 0) {
                directory->steps.emplace_back(Kind::TreeUnreadable);
                directory->steps.back().tree = entry.subtree;
                return false;
            }
            auto child = std::make_unique<ScannedDirectory>();
            child->relative = directory->relative + name + '/';
            child->name = name;
            child->tree = entry.subtree;
            ScannedDirectory *queued = child.get();
            directory->steps.emplace_back(Kind::Enter, name);
            directory->steps.back().child = std::move(child);
            m_queue.push(Task{queued, handle, nullptr, true});
        }
        // A file where the tree has a directory: libgit2's forced checkout replaces a tracked one
        // but not an untracked or ignored one (it fails to make the directory) unless it removes
        // every untracked entry, which the checkout does not. Such a file goes (see SweepActions),
        // as git replaces it. A directory where the tree has a file the checkout replaces itself.
        if (type != DT_DIR && entry.kind == EntryKind::Tree)
            directory->steps.emplace_back(Kind::RemoveEntryInTheWay, name);
        return true;
    }

    const TreeTable &m_trees;
    TaskQueue<Task> m_queue;
};

// Marks the directories below which a step removes something or ends the sweep.
bool markNeedsAction(ScannedDirectory *directory)
{
    bool needed = false;
    for (ScannedDirectory::Step &step : directory->steps) {
        if (step.kind != ScannedDirectory::Step::Kind::Enter) {
            needed = true;
            continue;
        }
        const bool childNeeds = markNeedsAction(step.child.get());
        needed = needed || childNeeds || step.child->opening == ScannedDirectory::Opening::ReplacedByLink;
    }
    directory->needsAction = needed;
    return needed;
}

// Acts on what the scan found, in the scan's order, through descriptors opened without following
// links; stops at the first failure.
class SweepActions
{
public:
    SweepActions(CheckoutPathSweep *sweep, const std::string &workdir, const TreeTable &trees)
        : m_sweep(sweep), m_workdir(workdir), m_trees(trees)
    {
    }

    int actOn(int directoryFd, const ScannedDirectory &directory)
    {
        using Kind = ScannedDirectory::Step::Kind;
        using Failure = CheckoutPathSweep::Failure;
        for (const ScannedDirectory::Step &step : directory.steps) {
            switch (step.kind) {
            case Kind::SawAttributesFile:
                m_sweep->sawAttributesFile = true;
                break;
            case Kind::RemoveLink:
                removeEntry(directoryFd, directory.relative, step.name, Failure::Link);
                break;
            case Kind::RemoveUnreadableFile:
                removeEntry(directoryFd, directory.relative, step.name, Failure::UnreadableFile);
                break;
            case Kind::RemoveEntryInTheWay:
                if (isTracked(directory.relative + step.name))
                    break; // the checkout replaces it itself
                removeEntry(directoryFd, directory.relative, step.name, Failure::InTheWay);
                break;
            case Kind::RemoveSpecialEntry:
                removeEntry(directoryFd, directory.relative, step.name, Failure::Special);
                break;
            case Kind::ListingFailed:
                m_sweep->failures.push_back({m_workdir + directory.relative, step.errorNumber, Failure::Listing});
                break;
            case Kind::TreeUnreadable: {
                const TreeTable::Tree &tree = m_trees.tree(step.tree);
                gitSetErrorText(tree.errorText.constData());
                return tree.readError;
            }
            case Kind::Enter: {
                const int error = enter(directoryFd, directory, *step.child);
                if (error != 0)
                    return error;
                break;
            }
            }
        }
        return 0;
    }

private:
    int enter(int directoryFd, const ScannedDirectory &directory, const ScannedDirectory &child)
    {
        if (child.opening == ScannedDirectory::Opening::ReplacedByLink) {
            removeEntry(directoryFd, directory.relative, child.name, CheckoutPathSweep::Failure::Link);
            return 0;
        }
        if (child.opening == ScannedDirectory::Opening::CannotEnter || !child.needsAction)
            return 0;
        bool listable = true;
        FolderHandle handle(openDirectoryAt(directoryFd, child.name, &listable));
        if (handle.fd() < 0) {
            if (errno == ELOOP || errno == ENOTDIR) // replaced by a link meanwhile
                removeEntry(directoryFd, directory.relative, child.name, CheckoutPathSweep::Failure::Link);
            return 0;
        }
        return actOn(handle.fd(), child);
    }

    bool isTracked(const std::string &path)
    {
        if (!m_index) {
            git_index *index = nullptr;
            if (git_repository_index(&index, m_sweep->repository()) != 0) {
                git_error_clear();
                return true; // unknown: left to the checkout, as before
            }
            m_index.reset(index);
        }
        return git_index_get_bypath(m_index.get(), path.c_str(), 0) != nullptr;
    }

    // Removes the entry without opening it (a pipe, socket or device is only unlinked) and
    // without following a link. A directory that stands there by now stays: the tree has a
    // directory there or the checkout replaces it itself, as git does. An entry that stays is
    // noted as a failure of the kind given.
    void removeEntry(int directoryFd, const std::string &relative, const char *name,
                     CheckoutPathSweep::Failure::Kind kind)
    {
        if (m_sweep->aside && kind != CheckoutPathSweep::Failure::Special) {
            // Kept aside until the checkout has written its path (a pipe, socket or device node
            // is never kept: the checkout could not take it back).
            const int error = m_sweep->aside->moveEntryAside(directoryFd, name, relative + name);
            if (error == 0 || error == ENOENT || error == EISDIR)
                return;
            m_sweep->failures.push_back({m_workdir + relative + name, error, kind});
            return;
        }
        const ContainerPaths::Outcome removal = ContainerPaths::removeEntryAt(
            directoryFd, QByteArray(name), QByteArray::fromStdString(m_workdir + relative + name),
            ContainerPaths::LinkAtEnd::Remove, ContainerPaths::FolderAtEnd::Keep);
        if (!removal.ok())
            m_sweep->failures.push_back({removal.path.toStdString(), removal.error, kind});
    }

    CheckoutPathSweep *m_sweep;
    const std::string &m_workdir;
    const TreeTable &m_trees;
    GitIndexPtr m_index; // the repository's index, taken when first needed
};

} // namespace

CheckoutPathSweep::CheckoutPathSweep(git_repository *repo, std::string workdir)
    : m_repo(repo), m_workdir(std::move(workdir))
{
}

// A scan of the working directory for one tree, possibly still running in other threads.
struct CheckoutPathSweep::Scan {
    git_oid treeId{};
    int rootErrno = 0; // the working directory could not be opened
    std::shared_ptr<FolderHandle> root;
    TreeTable trees;
    ScannedDirectory scanned;
    std::unique_ptr<DirectoryScanner> scanner; // goes first: its threads use what is above
};

CheckoutPathSweep::~CheckoutPathSweep() = default;

void CheckoutPathSweep::start(const git_tree *tree)
{
    m_scan.reset();
    auto scan = std::make_unique<Scan>();
    git_oid_cpy(&scan->treeId, git_tree_id(tree));
    const int rootFd = ContainerPaths::openWorkdir(m_workdir);
    if (rootFd < 0) {
        scan->rootErrno = errno;
    } else {
        scan->root = std::make_shared<FolderHandle>(rootFd);
        scan->trees.build(m_repo, tree);
        scan->scanner = std::make_unique<DirectoryScanner>(scan->trees);
        scan->scanner->begin(&scan->scanned, scan->root);
    }
    m_scan = std::move(scan);
}

int CheckoutPathSweep::run(const git_tree *tree)
{
    if (!m_scan || !git_oid_equal(&m_scan->treeId, git_tree_id(tree)))
        start(tree);
    const std::unique_ptr<Scan> scan = std::move(m_scan);
    failures.clear();
    if (scan->rootErrno != 0) {
        failures.push_back({m_workdir, scan->rootErrno, Failure::Listing});
        return -1;
    }
    scan->scanner->finish();
    // A tree that nests deeper than libgit2 reads a working directory cannot be checked out and
    // then verified: it is refused before anything changes.
    tooDeepFolder = scan->trees.firstTooDeepFolder();
    if (!tooDeepFolder.empty())
        return -1;
    markNeedsAction(&scan->scanned);
    const int error = SweepActions(this, m_workdir, scan->trees).actOn(scan->root->fd(), scan->scanned);
    return error != 0 ? error : failures.empty() ? 0 : -1;
}
