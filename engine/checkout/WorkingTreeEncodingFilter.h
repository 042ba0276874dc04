// The "working-tree-encoding" attribute, as git applies it: a file whose attribute names an
// encoding other than UTF-8 is stored as UTF-8 and written to the working directory in that
// encoding. libgit2 has no such filter of its own; this one is registered with libgit2 and runs
// wherever libgit2 filters content: in checkouts (to the working directory) and when a status
// hashes a working file (to the repository).
//
// It follows git 2.39: the conversion runs after the line-ending and ident filters on the way to
// the working directory and before them on the way back; "UTF-16LE-BOM" and "UTF-16BE-BOM"
// write a byte-order mark before the bytes of that order, and read as "UTF-16"; on the way to
// the repository, content in "UTF-16BE", "UTF-16LE", "UTF-32BE" or "UTF-32LE" that starts with a
// byte-order mark, and content in "UTF-16" or "UTF-32" without one, is left as it is. Content
// that cannot be converted, an encoding the system does not know and an empty file are left as
// they are too, as git leaves them (git also prints an error then).
#pragma once

// Registers the filter with libgit2 (initialized by the caller); registering it again changes
// nothing. 0, or libgit2's error code.
int registerWorkingTreeEncodingFilter();
