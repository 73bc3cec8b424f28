/*
 * Turns an I/O failure into the fixed name that failure lines print. The system error number
 * decides first: a nonzero code is looked up in a constant table, and only a failure with code 0
 * is named from its kind. The returned views point at string literals, so they stay valid for the
 * whole run.
 */
#include "core/base/io_error_kind.h"

#include <array>
#include <cerrno>

namespace vellumary {

namespace {

struct KindName {
    int code;
    std::string_view name;
};

// Codes may share a name, as EACCES and EPERM do, but a code belongs here once, since the scan
// stops at its first match. The array size has to change with the entries.
constexpr std::array<KindName, 44> kind_names{{
    {ENOENT, "NotFound"},
    {EACCES, "PermissionDenied"},
    {EPERM, "PermissionDenied"},
    {ECONNREFUSED, "ConnectionRefused"},
    {ECONNRESET, "ConnectionReset"},
    {EHOSTUNREACH, "HostUnreachable"},
    {ENETUNREACH, "NetworkUnreachable"},
    {ECONNABORTED, "ConnectionAborted"},
    {ENOTCONN, "NotConnected"},
    {EADDRINUSE, "AddrInUse"},
    {EADDRNOTAVAIL, "AddrNotAvailable"},
    {ENETDOWN, "NetworkDown"},
    {EPIPE, "BrokenPipe"},
    {EEXIST, "AlreadyExists"},
    {EAGAIN, "WouldBlock"},
    {ENOTDIR, "NotADirectory"},
    {EISDIR, "IsADirectory"},
    {ENOTEMPTY, "DirectoryNotEmpty"},
    {EROFS, "ReadOnlyFilesystem"},
    {ELOOP, "FilesystemLoop"},
    {ESTALE, "StaleNetworkFileHandle"},
    {EINVAL, "InvalidInput"},
    {EILSEQ, "InvalidData"},
    {ETIMEDOUT, "TimedOut"},
    {ENOSPC, "StorageFull"},
    {ESPIPE, "NotSeekable"},
    {EDQUOT, "QuotaExceeded"},
    {EFBIG, "FileTooLarge"},
    {EBUSY, "ResourceBusy"},
    {ETXTBSY, "ExecutableFileBusy"},
    {EDEADLK, "Deadlock"},
    {EXDEV, "CrossesDevices"},
    {EMLINK, "TooManyLinks"},
    {ENAMETOOLONG, "InvalidFilename"},
    {E2BIG, "ArgumentListTooLong"},
    {EINTR, "Interrupted"},
    {ENOSYS, "Unsupported"},
    {EOPNOTSUPP, "Unsupported"},
    {ENOMEM, "OutOfMemory"},
    {EINPROGRESS, "InProgress"},
    {EMFILE, "TooManyOpenFiles"},
    {ENFILE, "TooManyOpenFiles"},
    {EIO, "InputOutputError"},
    {EALREADY, "InProgress"},
}};

}  // namespace

std::string_view io_error_kind_name(const IoError& error) {
    // The kind counts only without a code: kind Other with ENOSPC skips this switch and gives
    // "StorageFull", while kind NotFound with code 0 gives "NotFound".
    if (error.code == 0) {
        switch (error.kind) {
            case IoErrorKind::NotFound: return "NotFound";
            case IoErrorKind::PermissionDenied: return "PermissionDenied";
            case IoErrorKind::AlreadyExists: return "AlreadyExists";
            case IoErrorKind::Other: return "Other";
        }
    }
    for (const KindName& entry : kind_names) {
        if (entry.code == error.code) return entry.name;
    }
    return "Uncategorized";
}

}  // namespace vellumary
