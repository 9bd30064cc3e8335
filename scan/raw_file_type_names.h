// The one process-wide table of raw type names (the extension carved files
// get) and descriptions, indexed by raw type id: 0 "Raw", 1 to 68 the built-in
// types, 1000 to 1999 user-defined types filled in while searches run.
#pragma once
#include <cstdint>

const uint32_t kRawTypeSlots = 2000;
const uint32_t kRawTypeNameBytes = 5;
const uint32_t kRawTypeDescriptionBytes = 80;
const uint32_t kBuiltinRawTypes = 69;  // ids 0..68

// Slot i holds a NUL-terminated upper-case name of at most 4 characters.
char (*RawFileTypeNames())[kRawTypeNameBytes];
char (*RawFileTypeDescriptions())[kRawTypeDescriptionBytes];

// For tests: empties the user-defined slots again.
void ResetRawFileTypeNamesForTests();
