/*
 * Builds and takes apart the viewer's command line, tests a file for RTF by its two ends, and cuts
 * a program path down to its folder. OfficeViewerCommandLine quotes through QuoteCrtArgument;
 * SplitCrtCommandLine undoes that quoting and SplitViewerArgument parts the result. The two
 * directions must change together, or an argument no longer comes back as it went in.
 */
#include "app/preview/preview_rules.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/name_text.h"

std::string QuoteCrtArgument(const std::string& arg) {
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they stand before a quote.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two for itself, one to escape the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Without the doubling, a trailing backslash would escape the closing quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string OfficeViewerCommandLine(const std::string& viewerPath, const std::string& path,
                                    const std::string& name) {
  // A program path holds no quote, so plain quotes suffice for it.
  return "\"" + viewerPath + "\" " + QuoteCrtArgument(path + "|" + name);
}

// Later bars stay in the name: "a|b|c" gives "a" and "b|c". Without a bar the outputs are left
// untouched.
bool SplitViewerArgument(const std::string& arg, std::string* path, std::string* name) {
  const size_t bar = arg.find('|');
  if (bar == std::string::npos) return false;
  *path = arg.substr(0, bar);
  *name = arg.substr(bar + 1);
  return true;
}

std::vector<std::string> SplitCrtCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  // Argument 0: up to the next blank, or in quotes without escapes.
  {
    std::string a;
    if (i < n && line[i] == '"') {
      ++i;
      while (i < n && line[i] != '"') a.push_back(line[i++]);
      if (i < n) ++i;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t') a.push_back(line[i++]);
    }
    args.push_back(a);
  }
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string a;
    bool quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      // Backslashes are halved only before a quote: three and a quote give one backslash and a
      // literal quote, two give one backslash and a quote that opens or closes.
      if (i < n && line[i] == '"') {
        a.append(slashes / 2, '\\');
        if (slashes % 2) {
          a.push_back('"');
          ++i;
          continue;
        }
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          a.push_back('"');  // "" inside quotes
          i += 2;
          continue;
        }
        // A quote does not end the argument: a"b c"d is read as ab cd.
        quoted = !quoted;
        ++i;
        continue;
      }
      a.append(slashes, '\\');
      if (i >= n) break;
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      a.push_back(line[i++]);
    }
    args.push_back(a);
  }
  return args;
}

bool IsRtfFileAt(const char* path) {
  FILE* f = OpenFileByName(path, "rb");
  if (!f) return false;
  unsigned char head[512] = {};
  size_t got = std::fread(head, 1, sizeof head, f);
  bool rtf = false;
  long long size = -1;
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) == 0) size = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) == 0) size = static_cast<long long>(ftello(f));
#endif
  if (size > 4 && got >= 4) {
    static const char kStart[] = "{\\rt";
    bool start = true;
    for (int k = 0; k < 4; ++k)
      if (std::tolower(head[k]) != std::tolower(static_cast<unsigned char>(kStart[k]))) start = false;
    unsigned char tail[512] = {};
    size_t tailLen = 0;
    // Up to 512 bytes, the head already holds the whole file.
    if (size <= 512) {
      std::memcpy(tail, head, got);
      tailLen = got;
    } else {
#ifdef _WIN32
      bool sought = _fseeki64(f, size - 512, SEEK_SET) == 0;
#else
      bool sought = fseeko(f, static_cast<off_t>(size - 512), SEEK_SET) == 0;
#endif
      if (sought) tailLen = std::fread(tail, 1, sizeof tail, f);
    }
    bool brace = false;
    // Walks back to the last byte that counts. An empty tail, or one of only skipped bytes, leaves
    // brace false.
    for (size_t k = tailLen; k-- > 0;) {
      const unsigned char c = tail[k];
      if (c == '\r' || c == '\n' || c == 0) continue;
      brace = c == '}';
      break;
    }
    rtf = start && brace;
  }
  std::fclose(f);
  return rtf;
}

std::string ProgramFolderOf(const std::string& exePath) {
  const size_t slash = exePath.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : exePath.substr(0, slash + 1);
}
