// Owning handles for libgit2 objects and the error of the last libgit2 call, for the git files
// of this package only.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::labsync::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repo = Handle<git_repository, git_repository_free>;
using Remote = Handle<git_remote, git_remote_free>;
using Reference = Handle<git_reference, git_reference_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using Index = Handle<git_index, git_index_free>;
using Signature = Handle<git_signature, git_signature_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Object = Handle<git_object, git_object_free>;

// The last libgit2 failure as an error; `url`, when given, is cut of its user information
// wherever the text repeats it.
Error LastError(std::string_view url = {});

}  // namespace ot::labsync::git
