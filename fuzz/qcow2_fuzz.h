// The fuzz target over qcow2 images.
#pragma once
#include <cstddef>
#include <cstdint>

// The input is the image file; the backing file it names is a copy of the
// input (once), small raw bytes after that. The image and its first internal
// snapshots open or are refused with a reason; their reads stay in their
// buffers and end.
// Seeds: the small images of the fixtures' qcow2/tiny*.qcow2.
int TestQcow2(const uint8_t* data, size_t size);
