// Scoped holders for libgit2 objects and the one place that reads libgit2's last error.
#pragma once

#include <git2.h>
#if __has_include(<git2/sys/errors.h>)
#include <git2/sys/errors.h> // newer libgit2 declares git_error_set_str here
#endif

#include <QString>

#include <memory>

template <typename T, void (*FreeFn)(T *)>
struct GitFree {
    void operator()(T *object) const noexcept
    {
        if (object)
            FreeFn(object);
    }
};

// A libgit2 object owned by a std::unique_ptr that frees it with its own free function.
template <typename T, void (*FreeFn)(T *)>
using GitPtr = std::unique_ptr<T, GitFree<T, FreeFn>>;

using GitRepositoryPtr = GitPtr<git_repository, git_repository_free>;
using GitConfigPtr = GitPtr<git_config, git_config_free>;
using GitObjectPtr = GitPtr<git_object, git_object_free>;
using GitCommitPtr = GitPtr<git_commit, git_commit_free>;
using GitTreePtr = GitPtr<git_tree, git_tree_free>;
using GitTreeEntryPtr = GitPtr<git_tree_entry, git_tree_entry_free>;
using GitTagPtr = GitPtr<git_tag, git_tag_free>;
using GitBlobPtr = GitPtr<git_blob, git_blob_free>;
using GitReferencePtr = GitPtr<git_reference, git_reference_free>;
using GitIndexPtr = GitPtr<git_index, git_index_free>;
using GitStatusListPtr = GitPtr<git_status_list, git_status_list_free>;
using GitDiffPtr = GitPtr<git_diff, git_diff_free>;
using GitRemotePtr = GitPtr<git_remote, git_remote_free>;
using GitOdbPtr = GitPtr<git_odb, git_odb_free>;
using GitOdbObjectPtr = GitPtr<git_odb_object, git_odb_object_free>;
using GitOdbStreamPtr = GitPtr<git_odb_stream, git_odb_stream_free>;
using GitSignaturePtr = GitPtr<git_signature, git_signature_free>;
using GitTreeBuilderPtr = GitPtr<git_treebuilder, git_treebuilder_free>;
using GitFilterListPtr = GitPtr<git_filter_list, git_filter_list_free>;
using GitTransactionPtr = GitPtr<git_transaction, git_transaction_free>;

// A git_buf that is disposed when it goes out of scope.
struct GitBufHolder {
    git_buf buf = GIT_BUF_INIT;
    GitBufHolder() = default;
    GitBufHolder(const GitBufHolder &) = delete;
    GitBufHolder &operator=(const GitBufHolder &) = delete;
    ~GitBufHolder() { git_buf_dispose(&buf); }
};

// A git_strarray that is disposed when it goes out of scope.
struct GitStrArrayHolder {
    git_strarray array = {nullptr, 0};
    GitStrArrayHolder() = default;
    GitStrArrayHolder(const GitStrArrayHolder &) = delete;
    GitStrArrayHolder &operator=(const GitStrArrayHolder &) = delete;
    ~GitStrArrayHolder() { git_strarray_dispose(&array); }
};

// libgit2's last error text on this thread, decoded as UTF-8. Read it right after the call that
// failed; libgit2 keeps one error per thread and may have none at all (then the text is empty).
QString gitLastErrorText();

// The same text as UTF-8 bytes, for callers that print with C formats.
QByteArray gitLastErrorBytes();

// Clears libgit2's error and errno before a libgit2 call that stores objects or writes files, so
// that gitWriteFailureText reads only what that call left.
void beginGitWrite();

// libgit2's text for such a call that failed; call it right after the call. libgit2 passes some
// failed writes on without a text of their own (the text of an earlier call would then stand
// for the failure) or with one that hides the system's ("failed to create tag annotation").
// The system's reason (no space left, disk quota, file too large, read-only file system, an I/O
// error) then follows the text, unless the text names it already: errno as the call left it,
// or else, with repo given, what a trial write into repo's object store meets.
QString gitWriteFailureText(git_repository *repo = nullptr);

// Sets libgit2's error text on this thread. For callbacks that fail a libgit2 call with a reason
// of their own, so the failing call's caller reads that reason like any other libgit2 error.
inline void gitSetErrorText(const char *text)
{
    git_error_set_str(GIT_ERROR_CALLBACK, text);
}
