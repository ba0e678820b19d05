/*
 * Replaces a file's content by way of a temporary file, or in place where none can be made.
 * WriteAll does the writing for both routes, and the result tells a file that could not be opened
 * from a failure after that.
 */
#include "platform/FileWrite.h"

#include "platform/win32/MessageWindow.h"

namespace platform {
namespace {

bool WriteAll(HANDLE file, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 MiB per call, so the size fits a DWORD: 2.5 MiB goes out as 1, 1 and 0.5. An
        // empty span skips the loop and succeeds.
        const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

TFileWrite WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error)
{
    const std::wstring target = win32::Widen(path);
    // Written beside the target and moved over it only when complete; in a
    // folder where no file can be created, a writable file there is
    // overwritten in place.
    const std::wstring temp = target + L".~" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool direct = file == INVALID_HANDLE_VALUE;
    DWORD firstError = direct ? GetLastError() : 0;
    if (direct) {
        file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Reports why the temporary file could not be made, not why the target would not open.
            error = win32::ErrorText(firstError);
            return TFileWrite::CannotCreate;
        }
    }
    // OPEN_EXISTING keeps the old length, so the tail is cut at the write position: 100 bytes
    // written over a 300-byte file leave 100.
    const bool written = WriteAll(file, bytes) && (!direct || SetEndOfFile(file));
    // Saved before CloseHandle can change it. The handle was opened without sharing, so it must be
    // closed before the file is deleted or moved.
    const DWORD writeError = written ? 0 : GetLastError();
    CloseHandle(file);
    if (!written) {
        if (!direct)
            DeleteFileW(temp.c_str());
        error = win32::ErrorText(writeError);
        return TFileWrite::CannotWrite;
    }
    if (!direct && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD moveError = GetLastError();
        DeleteFileW(temp.c_str());
        error = win32::ErrorText(moveError);
        return TFileWrite::CannotWrite;
    }
    return TFileWrite::Done;
}

} // namespace platform
