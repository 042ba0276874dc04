#include "RevList.h"

#include "GitHolders.h"
#include "RepositoryContext.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace {

// The object a reference names, its symbolic links followed. Used instead of
// git_revparse_single, which in libgit2 1.5 keeps the reference it resolved (and the reference
// database behind it) whenever the object is missing, on every list built for such a repository.
int lookupReferencedObject(git_object **out, git_repository *repo, const char *name)
{
    git_oid id;
    if (int error = git_reference_name_to_id(&id, repo, name))
        return error;
    return git_object_lookup(out, repo, &id, GIT_OBJECT_ANY);
}

} // namespace

RevList::RevList(RepositoryContext *ctx)
{
    if (!ctx)
        return;
    repoRef = &ctx->repo;
    git_repository *repo = ctx->repo;
    if (!repo)
        return;

    // Everything is looked up into holders first; only a complete list moves into the fields, so
    // a list that stops half-way owns nothing and its destruction frees nothing.
    GitStrArrayHolder names;
    if (git_tag_list(&names.array, repo) != 0)
        return;
    const size_t total = names.array.count;
    if (total == 0) {
        errorText = QStringLiteral("No Version information available");
        return;
    }

    std::vector<GitObjectPtr> objects;
    std::vector<GitTagPtr> tagHolders;
    objects.reserve(total);
    tagHolders.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        const QByteArray referenceName = QByteArray("refs/tags/").append(names.array.strings[i]);
        git_object *object = nullptr;
        if (lookupReferencedObject(&object, repo, referenceName.constData()) != 0) {
            errorText = QStringLiteral("Could not revparse %1 ").arg(QString::fromUtf8(referenceName));
            return;
        }
        objects.emplace_back(object);

        git_tag *tag = nullptr;
        if (git_tag_lookup(&tag, repo, git_object_id(object)) != 0) {
            // One arg() call with both texts, so a "%2" inside a tag name is never replaced.
            errorText = QStringLiteral("tag is not an annotating tag please delete: (%1) (%2)")
                            .arg(QString::fromUtf8(referenceName), gitLastErrorText());
            return;
        }
        tagHolders.emplace_back(tag);
    }

    GitTreePtr tree;
    git_object *head = nullptr;
    if (lookupReferencedObject(&head, repo, "HEAD") == 0) {
        GitObjectPtr headHolder(head);
        git_object *peeled = nullptr;
        if (git_object_peel(&peeled, head, GIT_OBJECT_TREE) == 0)
            tree.reset(reinterpret_cast<git_tree *>(peeled));
    }

    std::unique_ptr<git_object *[]> objectArray(new git_object *[total]());
    std::unique_ptr<git_tag *[]> tagArray(new git_tag *[total]());
    // Nothing below can fail: hand every object over to the raw fields.
    for (size_t i = 0; i < total; ++i) {
        objectArray[i] = objects[i].release();
        tagArray[i] = tagHolders[i].release();
    }
    tagObjects = objectArray.release();
    tags = tagArray.release();
    headTree = tree.release();
    tagNames = names.array;
    names.array = {nullptr, 0};
    count = static_cast<quint32>(total);
    valid = true;
}

RevList::~RevList()
{
    clear();
}

void RevList::clear()
{
    if (tagObjects) {
        for (quint32 i = 0; i < count; ++i)
            git_object_free(tagObjects[i]);
        delete[] tagObjects;
        tagObjects = nullptr;
    }
    if (tags) {
        for (quint32 i = 0; i < count; ++i)
            git_tag_free(tags[i]);
        delete[] tags;
        tags = nullptr;
    }
    if (headTree) {
        git_tree_free(headTree);
        headTree = nullptr;
    }
    git_strarray_dispose(&tagNames);
    tagNames = {nullptr, 0};
    count = 0;
}
