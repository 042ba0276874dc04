/*
 * Defines the exception's destructor out of line, giving its vtable one home.
 */
#include "CredentialManagerException.h"

namespace VorbixManager {

CredentialManagerException::~CredentialManagerException() = default;

} // namespace VorbixManager
