#include "RevList.h"

// Not built yet: every list is empty and invalid.
RevList::RevList(RepositoryContext *) {}
RevList::~RevList() = default;
void RevList::clear() { count = 0; }
