// The fuzz target of the EWF reader.
#pragma once
#include <cstddef>
#include <cstdint>

// The input is the first segment file; a later segment it calls for is a
// copy of the input (once). The image is opened twice: as the bytes are, and
// with every checksum made to hold (so that mutations reach past the section
// headers to the volume, the tables, the chunks and the error list). The image
// opens or is refused with a reason; its reads stay in their buffers and end;
// a verification ends.
// Seeds: the small images of the fixtures' ewf/tiny-*.E01.
int TestEwfImage(const uint8_t* data, size_t size);
