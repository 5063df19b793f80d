// Another Windows program that opens a file while repack works on it. It
// asks for no more than it needs:
//   other_program read FILE       opens FILE and reads a byte,
//   other_program write FILE      opens FILE for writing,
//   other_program hold FILE MS    opens FILE as a virus scanner might, not
//                                 letting others remove it, prints "held"
//                                 and lets go after MS milliseconds.
// Read and write let everyone else do anything, so that only the share
// mode of a handle repack holds can refuse them. Exit status: 0 opened,
// 1 refused, 2 bad command line.
#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {

HANDLE open(const wchar_t* path, DWORD access, DWORD sharing) {
  return ::CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"read") == 0) {
    HANDLE file = open(argv[2], GENERIC_READ, kShareAll);
    char byte = 0;
    DWORD got = 0;
    const bool read = file != INVALID_HANDLE_VALUE && ::ReadFile(file, &byte, 1, &got, nullptr) && got == 1;
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    return read ? 0 : 1;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"write") == 0) {
    HANDLE file = open(argv[2], GENERIC_WRITE, kShareAll);
    if (file == INVALID_HANDLE_VALUE) return 1;
    ::CloseHandle(file);
    return 0;
  }
  if (argc == 4 && std::wcscmp(argv[1], L"hold") == 0) {
    HANDLE file = open(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    ::CloseHandle(file);
    return 0;
  }
  return 2;
}
