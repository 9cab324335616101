#pragma once

#include <optional>
#include <string>

// The Windows Credential Manager's generic credentials of the signed-in user, asked directly through
// its API (CredReadW, CredWriteW, CredDeleteW). No Qt here, so that this is compiled on every machine;
// only Windows builds link it (credential_manager_windows.cpp).
namespace vorn::credential_manager
{
struct Credential
{
    std::wstring user;  // the account the credential is for
    std::string secret; // the stored bytes
};

enum class Status
{
    ok,
    not_found,
    access_denied,
    unavailable, // no credential store for this session (a service account, a locked-down policy)
    failed,
};

struct Outcome
{
    Status status = Status::failed;
    unsigned long system_error = 0; // GetLastError() of the failing call, 0 on success
    std::optional<Credential> credential;
};

Outcome read(const std::wstring &target);
// Creates or replaces the credential named `target`; it stays for this user on this machine.
Outcome write(const std::wstring &target, const Credential &credential);
// Removes the credential; not_found when there is none.
Outcome remove(const std::wstring &target);
} // namespace vorn::credential_manager
