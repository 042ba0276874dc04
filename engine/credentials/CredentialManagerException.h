// The one exception type of the program: thrown by the credential store, by channel parsing and
// by the worker's credential lookup. The message is UTF-8; callers turn what() back into text
// with QString::fromUtf8.
#pragma once

#include <stdexcept>
#include <string>

namespace VorbixManager {

class CredentialManagerException : public std::runtime_error
{
public:
    explicit CredentialManagerException(const std::string &message) : std::runtime_error(message) {}
    ~CredentialManagerException() override;
};

} // namespace VorbixManager
