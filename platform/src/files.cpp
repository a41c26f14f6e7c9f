// Files and the machine's folders. Platform paths are mapped onto the system root here, at the
// file-call boundary, so callers keep the paths as the platform spells them.
#include "handles.h"
#include "process_unix.h"

#include <rkplatform/strings.h>
#include <rkplatform/system.h>
#include <rkplatform/winbase.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rk::platform {

namespace {

// Kernel object owning one POSIX descriptor. It is held through std::shared_ptr, so the descriptor
// is closed, and a delete-on-close file removed, only when the last holder lets go, including a
// pointer that file_of handed to a call still running.
class FileObject : public KernelObject {
public:
    FileObject(int fd, fs::path path, bool delete_on_close)
        : fd_(fd), path_(std::move(path)), delete_on_close_(delete_on_close) {}
    // The descriptor is closed before the removal. Removal errors land in ec and are dropped, so a
    // file that is already gone does not make the destructor throw.
    ~FileObject() override
    {
        ::close(fd_);
        if (delete_on_close_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;               // open descriptor, closed with the object
    fs::path path_;        // where the file lies, for delete-on-close
    bool delete_on_close_; // FILE_FLAG_DELETE_ON_CLOSE was given
};

// ENOENT means a missing folder on the way when the parent does not exist.
DWORD open_error(int err, const fs::path& path)
{
    // Example: opening C:\missing\a.txt whose folder does not exist gives ERROR_PATH_NOT_FOUND. A
    // missing a.txt in an existing folder falls through to the general errno mapping. A parent
    // that cannot be checked counts as missing.
    if (err == ENOENT) {
        std::error_code ec;
        if (!fs::is_directory(path.parent_path(), ec))
            return ERROR_PATH_NOT_FOUND;
    }
    return unix_io::error_of_errno(err);
}

// Maps the platform path, turns access and disposition into open() flags and registers a
// FileObject. Every return sets the last error, success included, so callers can read
// ERROR_ALREADY_EXISTS after a good open.
HANDLE create_file(std::u16string_view name, DWORD access, DWORD disposition, DWORD flags)
{
    if (name.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    fs::path path = map_path(name);
    int mode = O_CLOEXEC;
    // GENERIC_ALL counts as both read and write. Access with neither bit, such as 0, opens
    // read-only. Example: GENERIC_WRITE alone gives O_WRONLY.
    bool reads = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool writes = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    mode |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    // The stat comes before open, because open with O_CREAT would make the file exist. A failed
    // stat counts as not existing.
    struct stat st {};
    bool existed = ::stat(path.c_str(), &st) == 0;
    // A directory is refused whatever the access or disposition, before any flags are worked out.
    if (existed && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    switch (disposition) {
    case CREATE_NEW: mode |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: mode |= O_CREAT; break;
    case TRUNCATE_EXISTING: mode |= O_TRUNC; break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // POSIX leaves O_TRUNC with read-only access unspecified, so truncation widens to read-write.
    // Example: GENERIC_READ with TRUNCATE_EXISTING opens O_RDWR.
    if ((mode & O_TRUNC) != 0 && !writes)
        mode = (mode & ~O_ACCMODE) | O_RDWR;
    // The 0666 mode is reduced by the process umask and only matters when the file is created.
    int fd = ::open(path.c_str(), mode, 0666);
    if (fd < 0) {
        SetLastError(open_error(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = register_object(
        std::make_shared<FileObject>(fd, path, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0));
    // The platform reports an existing file that was opened or replaced.
    bool reports_existing = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Every file call resolves its handle here. A handle that is not a FileObject gives null with
// ERROR_INVALID_HANDLE already set, so callers just return their failure value.
std::shared_ptr<FileObject> file_of(HANDLE handle)
{
    auto file = lookup_as<FileObject>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Copies `text` and its terminator into a caller buffer of `size` units. Returns the length
// without terminator, or the size needed with terminator when the buffer is too small.
template <class Char>
DWORD copy_out(Char* buffer, DWORD size, std::basic_string_view<Char> text)
{
    // Example: text "C:\Windows" (10 units) into size 10 returns 11 and writes nothing; into size
    // 11 it copies 10 units plus the terminator and returns 10. A null buffer always gets the
    // needed size.
    if (buffer == nullptr || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

std::u16string folder_of_csidl(int folder)
{
    // Only the low byte picks the folder, so flag bits above it are ignored. An unknown folder
    // gives an empty string, which the SHGetFolderPath calls turn into E_INVALIDARG.
    switch (folder & 0xFF) {
    case CSIDL_COMMON_APPDATA: return common_app_data();
    case CSIDL_COMMON_DOCUMENTS: return common_documents();
    case CSIDL_WINDOWS: return windows_directory();
    case CSIDL_SYSTEM: return system_directory();
    case CSIDL_PROGRAM_FILES: return u"C:\\Program Files";
    default: return {};
    }
}

} // namespace

} // namespace rk::platform

using namespace rk::platform;

// Share mode, security attributes and template are accepted and ignored.
RKAPI HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                         DWORD flags, HANDLE)
{
    return create_file(wide_view(name), access, disposition, flags);
}

RKAPI HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                         DWORD flags, HANDLE)
{
    // A null name becomes an empty string, which create_file rejects with ERROR_PATH_NOT_FOUND.
    return create_file(name == nullptr ? std::u16string() : ansi_to_utf16(name), access, disposition, flags);
}

// Reads synchronously, ignoring any OVERLAPPED, and loops until to_read bytes arrive or the file
// ends. Example: asking for 100 bytes with 40 left gets 40, then 0, and returns TRUE with *read =
// 40.
RKAPI BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED)
{
    if (read != nullptr)
        *read = 0;
    auto file = file_of(handle);
    if (!file)
        return FALSE;
    if (buffer == nullptr && to_read > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (total < to_read) {
        ssize_t n = ::read(file->fd(), out + total, to_read - total);
        // A read interrupted by a signal is retried, so EINTR never reaches the caller.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastError(unix_io::error_of_errno(errno));
            return FALSE;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (read != nullptr)
        *read = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Loops because write() may accept fewer bytes than asked. TRUE means every byte was written. On
// failure *written still holds the bytes already written.
RKAPI BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED)
{
    if (written != nullptr)
        *written = 0;
    auto file = file_of(handle);
    if (!file)
        return FALSE;
    if (buffer == nullptr && to_write > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD total = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (total < to_write) {
        ssize_t n = ::write(file->fd(), in + total, to_write - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (written != nullptr)
                *written = total;
            SetLastError(unix_io::error_of_errno(errno));
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (written != nullptr)
        *written = total;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Splits the 64-bit size. Example: 0x140000000 bytes gives a high part of 1 and returns
// 0x40000000. A low part equal to INVALID_FILE_SIZE is told apart from failure by the last error,
// which is ERROR_SUCCESS here.
RKAPI DWORD GetFileSize(HANDLE handle, LPDWORD size_high)
{
    auto file = file_of(handle);
    if (!file)
        return INVALID_FILE_SIZE;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        SetLastError(unix_io::error_of_errno(errno));
        return INVALID_FILE_SIZE;
    }
    auto size = static_cast<uint64_t>(st.st_size);
    if (size_high != nullptr)
        *size_high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

RKAPI DWORD SetFilePointer(HANDLE handle, LONG distance, LPLONG distance_high, DWORD method)
{
    auto file = file_of(handle);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    // With a high part, both halves are joined as unsigned and then read as signed 64-bit.
    // Example: high 0xFFFFFFFF and low -16 give -16. Without one, distance is sign-extended on its
    // own.
    int64_t offset = distance_high != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                static_cast<uint32_t>(distance))
                         : distance;
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Any lseek failure, such as a resulting position before the start, is reported as
    // ERROR_INVALID_PARAMETER whatever errno says.
    off_t pos = ::lseek(file->fd(), offset, whence);
    if (pos < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The new position comes back split the same way as the input.
    if (distance_high != nullptr)
        *distance_high = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(pos) & 0xFFFFFFFFu);
}

RKAPI BOOL FlushFileBuffers(HANDLE handle)
{
    auto file = file_of(handle);
    if (!file)
        return FALSE;
    // EINVAL, which fsync gives for descriptors that cannot be synced, counts as success.
    if (::fsync(file->fd()) != 0 && errno != EINVAL) {
        SetLastError(unix_io::error_of_errno(errno));
        return FALSE;
    }
    return TRUE;
}

namespace {

BOOL delete_file(std::u16string_view name)
{
    fs::path path = map_path(name);
    struct stat st {};
    // lstat, so a symbolic link to a folder is unlinked itself rather than refused. Real folders
    // go through RemoveDirectoryW.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Errors go through open_error, so a missing folder on the way reports ERROR_PATH_NOT_FOUND.
    if (::unlink(path.c_str()) != 0) {
        SetLastError(open_error(errno, path));
        return FALSE;
    }
    return TRUE;
}

DWORD file_attributes(std::u16string_view name)
{
    struct stat st {};
    fs::path path = map_path(name);
    // stat follows links, so a link reports its target.
    if (name.empty() || ::stat(path.c_str(), &st) != 0) {
        SetLastError(name.empty() ? ERROR_PATH_NOT_FOUND : open_error(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // Only the owner's write bit is read. Example: mode 0444 gives FILE_ATTRIBUTE_READONLY, mode
    // 0644 gives FILE_ATTRIBUTE_NORMAL, since an empty attribute set is reported as NORMAL.
    DWORD attributes = (st.st_mode & S_IWUSR) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

} // namespace

RKAPI BOOL DeleteFileW(LPCWSTR name)
{
    return delete_file(wide_view(name));
}

RKAPI BOOL DeleteFileA(LPCSTR name)
{
    return delete_file(name == nullptr ? std::u16string() : ansi_to_utf16(name));
}

RKAPI BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists)
{
    fs::path from = map_path(wide_view(existing));
    fs::path to = map_path(wide_view(target));
    std::error_code ec;
    // Directories and links to nothing fail here too, all as ERROR_FILE_NOT_FOUND.
    if (!fs::is_regular_file(from, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (fail_if_exists && fs::exists(to, ec)) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    // Copy beside the target and rename, so a reader never sees half a file.
    fs::path temp = to;
    // The temporary sits in the target's folder, so the rename stays on one filesystem.
    // overwrite_existing replaces one left behind by an earlier failure.
    temp += ".rkcopy";
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(temp, to, ec);
    // After a failed copy or rename the temporary is removed, so the target folder keeps no
    // partial copy.
    if (ec) {
        fs::remove(temp, ec);
        SetLastError(unix_io::error_of_errno(ec.value()));
        return FALSE;
    }
    return TRUE;
}

// Only MOVEFILE_REPLACE_EXISTING is looked at. The move is one rename, so both paths must lie on
// one filesystem, and an existing target is replaced.
RKAPI BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags)
{
    fs::path from = map_path(wide_view(existing));
    fs::path to = map_path(wide_view(target));
    std::error_code ec;
    if (!fs::exists(from, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0 && fs::exists(to, ec)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    fs::rename(from, to, ec);
    if (ec) {
        SetLastError(unix_io::error_of_errno(ec.value()));
        return FALSE;
    }
    return TRUE;
}

RKAPI BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    fs::path path = map_path(wide_view(name));
    // One level only, with the mode reduced by umask. An existing file or folder gives
    // ERROR_ALREADY_EXISTS, and a missing parent gives ERROR_PATH_NOT_FOUND.
    if (::mkdir(path.c_str(), 0777) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : open_error(errno, path));
        return FALSE;
    }
    return TRUE;
}

RKAPI BOOL RemoveDirectoryW(LPCWSTR name)
{
    fs::path path = map_path(wide_view(name));
    // rmdir removes only empty folders.
    if (::rmdir(path.c_str()) != 0) {
        SetLastError(open_error(errno, path));
        return FALSE;
    }
    return TRUE;
}

RKAPI DWORD GetFileAttributesW(LPCWSTR name)
{
    return file_attributes(wide_view(name));
}

RKAPI DWORD GetFileAttributesA(LPCSTR name)
{
    return file_attributes(name == nullptr ? std::u16string() : ansi_to_utf16(name));
}

RKAPI UINT GetSystemDirectoryW(LPWSTR buffer, UINT size)
{
    return copy_out<char16_t>(buffer, size, system_directory());
}

RKAPI UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    // Converted before copying, so sizes count ANSI bytes, not UTF-16 units.
    return copy_out<char>(buffer, size, utf16_to_ansi(system_directory()));
}

RKAPI UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    return copy_out<char16_t>(buffer, size, windows_directory());
}

RKAPI DWORD GetTempPathW(DWORD size, LPWSTR buffer)
{
    // The trailing backslash counts in the returned length.
    return copy_out<char16_t>(buffer, size, temp_directory() + u"\\");
}

RKAPI DWORD GetTempPathA(DWORD size, LPSTR buffer)
{
    return copy_out<char>(buffer, size, utf16_to_ansi(temp_directory() + u"\\"));
}

// Names are folder + up to three prefix characters + upper-case hex number + ".TMP".
// temp_file_name must hold MAX_PATH units.
RKAPI UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR temp_file_name)
{
    if (path == nullptr || temp_file_name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string folder(wide_view(path));
    // A separator is added only when missing, and an empty path stays empty.
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        folder += u'\\';
    std::u16string head(wide_view(prefix).substr(0, 3));
    std::error_code ec;
    // Checked for both modes, so even a name-only request needs an existing folder.
    if (!fs::is_directory(map_path(folder), ec)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    auto name_for = [&](UINT number) {
        char hex[8];
        // Only the low 16 bits, unpadded. Example: prefix "abcdef" and number 0x1A2B give folder +
        // "abc1A2B.TMP".
        std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
        return folder + head + to_utf16(hex) + u".TMP";
    };
    auto store = [&](const std::u16string& name) -> bool {
        // MAX_PATH units must hold the name plus its terminator, so names of MAX_PATH units or
        // more are refused.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        wide_copy(temp_file_name, MAX_PATH, name);
        return true;
    };
    // Example: unique 0x12345 makes "...2345.TMP" and returns 0x2345.
    if (unique != 0) {
        // A given number only makes the name; nothing is created.
        return store(name_for(unique)) ? (unique & 0xFFFFu) : 0;
    }
    // Number 0: claim a fresh file, starting at a number taken from the clock as the platform does.
    UINT start = (static_cast<UINT>(GetTickCount()) ^ static_cast<UINT>(::getpid())) & 0xFFFFu;
    // Each of the 65536 values is tried at most once, wrapping past 0xFFFF. Example: start 0xFFFE
    // tries 0xFFFE, 0xFFFF, then 1. Zero is skipped because a return of 0 means failure.
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT number = ((start + i) & 0xFFFFu);
        if (number == 0)
            continue;
        std::u16string name = name_for(number);
        // O_EXCL makes the claim atomic, so two callers never get the same name.
        int fd = ::open(map_path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return store(name) ? number : 0;
        }
        // Any error other than a taken name, such as an unwritable folder, ends the search.
        if (errno != EEXIST) {
            SetLastError(unix_io::error_of_errno(errno));
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

// Owner, token and flags are ignored. The folder is created on the host, ignoring errors, and the
// path buffer must hold MAX_PATH units.
RKAPI HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path)
{
    std::u16string text = folder_of_csidl(folder);
    if (text.empty() || path == nullptr)
        return E_INVALIDARG;
    wide_copy(path, MAX_PATH, text);
    std::error_code ec;
    fs::create_directories(map_path(text), ec);
    return S_OK;
}

RKAPI HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    std::u16string text = folder_of_csidl(folder);
    if (text.empty() || path == nullptr)
        return E_INVALIDARG;
    // The conversion comes first, so the MAX_PATH limit counts ANSI bytes.
    std::string ansi = utf16_to_ansi(text);
    copy_out<char>(path, MAX_PATH, ansi);
    std::error_code ec;
    fs::create_directories(map_path(text), ec);
    return S_OK;
}
