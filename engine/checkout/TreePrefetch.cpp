#include "TreePrefetch.h"

#include <cstring>

namespace {

// Two threads keep ahead of the walk; more mostly compete with the reading of the index that the
// calling thread does meanwhile.
const unsigned maxThreads = 2;

// Calls found(id) for each entry of a raw tree whose mode names a tree ("40000"). Stops at
// anything it cannot read; the tree's real reader reports that.
template <typename Found>
void forEachSubtreeId(const unsigned char *data, size_t size, Found found)
{
    const unsigned char *position = data;
    const unsigned char *const end = data + size;
    while (position < end) {
        const auto *space = static_cast<const unsigned char *>(std::memchr(position, ' ', size_t(end - position)));
        if (!space)
            return;
        const bool isTree = space - position == 5 && std::memcmp(position, "40000", 5) == 0;
        const auto *nameEnd = static_cast<const unsigned char *>(std::memchr(space + 1, '\0', size_t(end - space - 1)));
        if (!nameEnd || size_t(end - nameEnd - 1) < GIT_OID_RAWSZ)
            return;
        if (isTree) {
            git_oid id;
            if (git_oid_fromraw(&id, nameEnd + 1) == 0)
                found(id);
        }
        position = nameEnd + 1 + GIT_OID_RAWSZ;
    }
}

} // namespace

TreePrefetch::TreePrefetch(git_repository *repo, const git_tree *tree)
{
    if (!(git_libgit2_features() & GIT_FEATURE_THREADS))
        return;
    git_odb *odb = nullptr;
    if (git_repository_odb(&odb, repo) != 0) {
        git_error_clear();
        return;
    }
    m_odb.reset(odb);
    m_queue = std::make_unique<TaskQueue<git_oid>>([this](git_oid &id) { read(id); });
    const size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry *entry = git_tree_entry_byindex(tree, i);
        if (git_tree_entry_type(entry) == GIT_OBJECT_TREE)
            m_queue->push(*git_tree_entry_id(entry));
    }
    m_queue->startHelpers(TaskQueue<git_oid>::threadsFor(maxThreads));
}

void TreePrefetch::stop()
{
    if (m_queue)
        m_queue->cancel();
}

TreePrefetch::~TreePrefetch() { stop(); }

void TreePrefetch::read(const git_oid &id)
{
    git_odb_object *object = nullptr;
    if (git_odb_read(&object, m_odb.get(), &id) != 0) {
        git_error_clear(); // this thread's error; the walk meets the failure and reports it
        return;
    }
    GitOdbObjectPtr holder(object);
    if (git_odb_object_type(object) != GIT_OBJECT_TREE)
        return;
    forEachSubtreeId(static_cast<const unsigned char *>(git_odb_object_data(object)), git_odb_object_size(object),
                     [this](const git_oid &subtree) { m_queue->push(subtree); });
}
