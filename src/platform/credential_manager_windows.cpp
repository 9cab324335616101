#include "platform/credential_manager.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

namespace vorn::credential_manager
{
namespace
{
Status status_of(DWORD error)
{
    switch (error)
    {
    case ERROR_NOT_FOUND:
        return Status::not_found;
    case ERROR_ACCESS_DENIED:
        return Status::access_denied;
    case ERROR_NO_SUCH_LOGON_SESSION:
    case ERROR_INVALID_FUNCTION:
        return Status::unavailable;
    default:
        return Status::failed;
    }
}

Outcome failure()
{
    const DWORD error = GetLastError();
    return Outcome{status_of(error), error, std::nullopt};
}
} // namespace

Outcome read(const std::wstring &target)
{
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found))
        return failure();
    Credential credential;
    if (found->UserName)
        credential.user = found->UserName;
    if (found->CredentialBlob && found->CredentialBlobSize > 0)
        credential.secret.assign(reinterpret_cast<const char *>(found->CredentialBlob), found->CredentialBlobSize);
    // The blob is the secret: wiped before the system's copy is freed.
    SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    CredFree(found);
    return Outcome{Status::ok, 0, std::move(credential)};
}

Outcome write(const std::wstring &target, const Credential &credential)
{
    if (credential.secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return Outcome{Status::failed, ERROR_INVALID_PARAMETER, std::nullopt};
    std::wstring user = credential.user;
    std::wstring name = target;
    std::string secret = credential.secret;
    CREDENTIALW entry{};
    entry.Type = CRED_TYPE_GENERIC;
    entry.TargetName = name.data();
    entry.UserName = user.data();
    entry.CredentialBlobSize = static_cast<DWORD>(secret.size());
    entry.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    entry.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const BOOL written = CredWriteW(&entry, 0);
    const DWORD error = written ? 0 : GetLastError();
    SecureZeroMemory(secret.data(), secret.size());
    if (!written)
        return Outcome{status_of(error), error, std::nullopt};
    return Outcome{Status::ok, 0, std::nullopt};
}

Outcome remove(const std::wstring &target)
{
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
        return failure();
    return Outcome{Status::ok, 0, std::nullopt};
}
} // namespace vorn::credential_manager
