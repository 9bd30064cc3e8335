// The office viewer's text extraction over hostile compound documents: the
// allocation tables, the directory, a Word document's header and piece
// table, a workbook's records and shared strings.
#include <cstddef>
#include <cstdint>

#include "tools/docuspan/office_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (8u << 20)) return 0;
  const docuspan::OfficeText text = docuspan::ExtractOfficeText(data, size);
  docuspan::ViewerLines(text, "C:\\x.doc");
  return 0;
}
