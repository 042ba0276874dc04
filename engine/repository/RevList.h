// The container's version list: every tag with its annotated tag object, plus HEAD's tree.
// Its objects point into the repository it was built from: drop the list before that
// repository is closed.
#pragma once

#include <git2.h>

#include <QString>

struct RepositoryContext;

class RevList
{
public:
    // Builds the list in one step. The list is valid only when the repository has at least one
    // tag and every tag reference resolves to an annotated tag; otherwise it holds nothing but
    // errorText (empty when there was no repository or the tags could not be listed).
    explicit RevList(RepositoryContext *ctx);
    ~RevList();
    RevList(const RevList &) = delete;
    RevList &operator=(const RevList &) = delete;

    // Frees every entry, HEAD's tree and the names; count becomes 0. Safe to call repeatedly.
    void clear();

    QString errorText;
    git_strarray tagNames = {nullptr, 0};
    git_object **tagObjects = nullptr;
    git_tag **tags = nullptr;
    git_repository **repoRef = nullptr;
    git_tree *headTree = nullptr;
    quint32 count = 0;
    bool valid = false;
};
