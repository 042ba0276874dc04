// The text of the about box: the program's name and word size, the maker's web site, the
// versions and commits of the sources and the build tool, and the libgit2 version in use.
#pragma once

#include <QString>

// Rich text of ten lines, each ended by "<br>". The libgit2 numbers are those of the library the
// program runs with, passed in so the text can be checked for any version.
QString aboutText(int libgit2Major, int libgit2Minor, int libgit2Revision);
