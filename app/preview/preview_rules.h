// The pure rules of the preview helpers: the office viewer's command line,
// the split of its one argument, and the RTF test.
#pragma once
#include <string>
#include <vector>

// arg quoted so that the C runtime's parser (and CommandLineToArgvW) gives
// it back as one argument: in quotes, a quote escaped, backslashes before a
// quote or the closing quote doubled.
std::string QuoteCrtArgument(const std::string& arg);

// The viewer's command line: its full path quoted, then "path|name" as one
// quoted argument.
std::string OfficeViewerCommandLine(const std::string& viewerPath, const std::string& path,
                                    const std::string& name);

// The viewer's side: the argument split at its first "|" (a temporary path
// holds none); false without one.
bool SplitViewerArgument(const std::string& arg, std::string* path, std::string* name);

// The arguments of a command line by the C runtime's rules (argument 0
// included, read as a program name).
std::vector<std::string> SplitCrtCommandLine(const std::string& line);

// True for a file that begins with "{\rtf" (any case) and whose last byte
// other than CR, LF and NUL within its last 512 bytes is "}".
bool IsRtfFileAt(const char* path);

// The folder of a program path, with its trailing backslash.
std::string ProgramFolderOf(const std::string& exePath);
