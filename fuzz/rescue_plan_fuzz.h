// The fuzz target of the used areas found for imaging first.
#pragma once
#include <cstddef>
#include <cstdint>

// The input is a disk or volume image: its file systems' tables read for the
// areas they use. The areas lie inside the device, sorted, apart, and the
// data never overlaps the metadata; the reads stay in their buffers and end.
// Seeds: small FAT, NTFS, exFAT and ext2 fixture volumes.
int TestRescuePlan(const uint8_t* data, size_t size);
