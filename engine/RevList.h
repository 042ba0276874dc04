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
    explicit RevList(RepositoryContext *ctx);
    ~RevList();
    RevList(const RevList &) = delete;
    RevList &operator=(const RevList &) = delete;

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
