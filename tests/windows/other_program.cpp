// Another Windows program that opens a file while repack works on it:
// `other_program read FILE` or `other_program write FILE`. It asks for no
// more than it needs and lets everyone else do anything, so that only the
// share mode of a handle repack holds can refuse it. Exit status: 0 opened
// (and read one byte, for read), 1 refused, 2 bad command line.
#include <windows.h>

#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const bool write = std::wcscmp(argv[1], L"write") == 0;
  if (!write && std::wcscmp(argv[1], L"read") != 0) return 2;
  HANDLE file = ::CreateFileW(argv[2], write ? GENERIC_WRITE : GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  char byte = 0;
  DWORD got = 0;
  const bool ok = write || (::ReadFile(file, &byte, 1, &got, nullptr) && got == 1);
  ::CloseHandle(file);
  return ok ? 0 : 1;
}
