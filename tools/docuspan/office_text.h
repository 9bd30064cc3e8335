// The text of a Word 97-2003 document or an Excel 97-2003 workbook, as the
// viewer shows it. Texts are UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace docuspan {

struct Sheet {
  std::string name;
  // Row by row, each row's cells from column A on ("" for a cell without a
  // value before the row's last one).
  std::vector<std::vector<std::string>> rows;
};

struct OfficeText {
  enum Kind { kUnread, kWord, kExcel };
  Kind kind = kUnread;
  std::vector<std::string> paragraphs;  // Word: the main document, one per paragraph
  std::vector<Sheet> sheets;            // Excel: in the workbook's order
  std::string reason;                   // kUnread: one line saying why
};

OfficeText ExtractOfficeText(const uint8_t* data, size_t size);

// What the viewer shows: the paragraphs, or each sheet's name in brackets
// followed by its rows with the cells separated by tabs; for a file that
// could not be read, its path and the reason.
std::vector<std::string> ViewerLines(const OfficeText& text, const std::string& path);

// A number cell as text: the shortest form that reads back as the same value.
std::string NumberText(double value);

}  // namespace docuspan
