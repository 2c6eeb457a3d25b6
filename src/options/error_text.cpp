/*
 * Turns a negative error code into readable text, with an optional prefix in front. The code is
 * looked up first in a table of the platform's E* constants, then among the libraries' own codes,
 * whose wording comes from av_strerror once that function is bound. A code found in neither place
 * is reported by its number, so the caller gets a text in every case. Both tables are constant.
 */
#include "options/error_text.h"

#include <cerrno>
#include <cstdio>

#include "runtime/ffapi.h"

namespace steadify {
namespace {

// Rows hold the constants as the platform defines them, positive, while callers pass them negated;
// the lookup does the sign change. The text points at a string literal and is not owned.
struct ErrorRow {
  int code;  // positive E* constant
  const char* text;
};

// Keyed by the symbolic constants: the numbers differ between platforms.
// The socket errors are ordinary E* numbers here.
constexpr ErrorRow kErrnoTexts[] = {
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted function call"},
    {EIO, "I/O error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file number"},
    {ECHILD, "No child processes"},
    {EAGAIN, "Resource temporarily unavailable / Try again"},
    {ENOMEM, "Not enough space / Out of memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument / Invalid data found when processing input"},
    {ENFILE, "Too many open files in system / File table overflow"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate I/O control operation / Not a typewriter"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Math argument out of domain of func"},
    {ERANGE, "Math result not representable"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {EILSEQ, "Illegal byte sequence"},
    {EADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, "Cannot assign requested address"},
    {EAFNOSUPPORT, "Address family not supported by protocol"},
    {EALREADY, "Operation already in progress"},
    {ECANCELED, "Operation Canceled"},
    {ECONNABORTED, "Software caused connection abort"},
    {ECONNREFUSED, "Connection refused"},
    {ECONNRESET, "Connection reset by peer"},
    {EDESTADDRREQ, "Destination address required"},
    {EHOSTUNREACH, "No route to host"},
    {EHOSTDOWN, "Host is down"},
    {EINPROGRESS, "Operation now in progress"},
    {EISCONN, "Transport endpoint is already connected"},
    {ELOOP, "Too many symbolic links encountered"},
    {EMSGSIZE, "Message too long"},
    {ENETDOWN, "Network is down"},
    {ENETRESET, "Network dropped connection because of reset"},
    {ENETUNREACH, "Network is unreachable"},
    {ENOBUFS, "No buffer space available"},
    {ENOPROTOOPT, "Protocol not available"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ENOTSOCK, "Socket operation on non-socket"},
    {EOPNOTSUPP, "Operation not supported on transport endpoint"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EOWNERDEAD, "Owner died"},
    {EPROTO, "Protocol error"},
    {EPROTONOSUPPORT, "Protocol not supported"},
    {EPROTOTYPE, "Protocol wrong type for socket"},
    {ESOCKTNOSUPPORT, "Socket type not supported"},
    {EPFNOSUPPORT, "Protocol family not supported"},
    {ESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {ETOOMANYREFS, "Too many references: cannot splice"},
    {ETIMEDOUT, "Connection timed out"},
    {EREMOTE, "Too many levels of remote in path"},
    {EUSERS, "Too many users"},
    {ESTALE, "Stale NFS file handle"},
    {EDQUOT, "Quota exceeded"},
};

// The libraries' own codes, whose texts come from av_strerror.
constexpr int kLibraryCodes[] = {
    AVERROR_BSF_NOT_FOUND,      AVERROR_BUG,           AVERROR_BUG2,
    AVERROR_BUFFER_TOO_SMALL,   AVERROR_DECODER_NOT_FOUND, AVERROR_DEMUXER_NOT_FOUND,
    AVERROR_ENCODER_NOT_FOUND,  AVERROR_EOF,           AVERROR_EXIT,
    AVERROR_EXTERNAL,           AVERROR_FILTER_NOT_FOUND, AVERROR_INVALIDDATA,
    AVERROR_MUXER_NOT_FOUND,    AVERROR_OPTION_NOT_FOUND, AVERROR_PATCHWELCOME,
    AVERROR_PROTOCOL_NOT_FOUND, AVERROR_STREAM_NOT_FOUND, AVERROR_UNKNOWN,
    AVERROR_EXPERIMENTAL,       AVERROR_INPUT_CHANGED, AVERROR_OUTPUT_CHANGED,
    AVERROR_HTTP_BAD_REQUEST,   AVERROR_HTTP_UNAUTHORIZED, AVERROR_HTTP_FORBIDDEN,
    AVERROR_HTTP_NOT_FOUND,     AVERROR_HTTP_OTHER_4XX, AVERROR_HTTP_SERVER_ERROR,
};

// The table is searched before the libraries are asked, so its wording wins for E* codes. -ENOENT
// gives "No such file or directory", while a positive ENOENT matches no row and ends as a plain
// number, as does 0.
std::string Describe(int code) {
  // The first match wins, so if two constants share a number on some platform, the earlier row
  // supplies the text.
  for (const ErrorRow& row : kErrnoTexts) {
    if (-row.code == code) return row.text;
  }
  // While the function is not bound, the libraries' codes fall through to the numeric text as
  // well.
  if (ff::av_strerror != nullptr) {
    for (int lib : kLibraryCodes) {
      // av_strerror is asked only about the listed codes; any other value goes to the numeric text
      // without a call.
      if (lib != code) continue;
      char buf[AV_ERROR_MAX_STRING_SIZE] = {};
      // Zero means a description was found. On any other result the buffer is dropped and the
      // numeric text is used. Returning buf copies it into a std::string before the array goes out
      // of scope.
      if (ff::av_strerror(code, buf, sizeof(buf)) == 0) return buf;
    }
  }
  // Ample room: the longest case, "Error number -2147483648 occurred", is 33 characters plus the
  // terminator.
  char buf[64];
  std::snprintf(buf, sizeof(buf), "Error number %d occurred", code);
  return buf;
}

}  // namespace

// The prefix "open" with -EACCES gives "open: Permission denied". An empty prefix returns the
// description alone, without a leading colon.
std::string AVErrorText(std::string_view Prefix, int Code) {
  std::string text = Describe(Code);
  if (Prefix.empty()) return text;
  std::string result(Prefix);
  result += ": ";
  result += text;
  return result;
}

}  // namespace steadify
