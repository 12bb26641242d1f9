// Prints a file's version resource as Windows reads it: the fixed version
// fields, then every string of every StringFileInfo table (empty ones
// included), one "table/name=value" per line. The run script compares the
// output with what zq83k.dll must carry.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, the
// key, padding to 32 bits, the value, padding, then the children.
struct Node {
  const BYTE *base;
  WORD length;
  WORD valueLength; // in WCHARs for text values
  const wchar_t *key;
  const BYTE *value;
  const BYTE *children;
};

const BYTE *Align4(const BYTE *p, const BYTE *origin) {
  return origin + ((p - origin + 3) & ~static_cast<std::ptrdiff_t>(3));
}

Node Read(const BYTE *p, const BYTE *origin) {
  Node n{};
  n.base = p;
  n.length = reinterpret_cast<const WORD *>(p)[0];
  n.valueLength = reinterpret_cast<const WORD *>(p)[1];
  n.key = reinterpret_cast<const wchar_t *>(p + 6);
  const BYTE *afterKey = reinterpret_cast<const BYTE *>(n.key + wcslen(n.key) + 1);
  n.value = Align4(afterKey, origin);
  const WORD type = reinterpret_cast<const WORD *>(p)[2];
  const int valueBytes = type == 1 ? n.valueLength * 2 : n.valueLength;
  n.children = Align4(n.value + valueBytes, origin);
  return n;
}

std::string Narrow(const wchar_t *text, int count) {
  std::string out;
  for (int i = 0; i < count && text[i] != 0; ++i)
    out += static_cast<char>(text[i] < 128 ? text[i] : '?');
  return out;
}

// Calls visit for each child of n.
template <typename Visit> void Children(const Node &n, const BYTE *origin, Visit visit) {
  const BYTE *end = n.base + n.length;
  for (const BYTE *p = n.children; p + 6 <= end;) {
    const Node child = Read(p, origin);
    if (child.length == 0) break;
    visit(child);
    p = Align4(p + child.length, origin);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    std::printf("no version resource (error %lu)\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
    std::printf("GetFileVersionInfo failed (error %lu)\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT fixedSize = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &fixedSize) ||
      fixedSize < sizeof *fixed) {
    std::printf("no fixed version fields\n");
    return 1;
  }
  std::printf("FILEVERSION %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
              fixed->dwFileVersionLS & 0xFFFF);
  std::printf("PRODUCTVERSION %lu.%lu.%lu.%lu\n", fixed->dwProductVersionMS >> 16,
              fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
              fixed->dwProductVersionLS & 0xFFFF);

  const BYTE *origin = data.data();
  const Node root = Read(origin, origin);
  Children(root, origin, [&](const Node &section) {
    if (wcscmp(section.key, L"StringFileInfo") != 0) return;
    Children(section, origin, [&](const Node &table) {
      const std::string tableName = Narrow(table.key, 64);
      Children(table, origin, [&](const Node &entry) {
        const std::string value =
            Narrow(reinterpret_cast<const wchar_t *>(entry.value), entry.valueLength);
        std::printf("%s/%s=%s\n", tableName.c_str(), Narrow(entry.key, 64).c_str(), value.c_str());
      });
    });
  });
  return 0;
}
