// The carve mode of the image tool: the RAW search over an image, the hits the
// scan left unsized sized on the image, and each carved file saved.
#pragma once
#include <cstdio>

// Scans imagePath, prints one line per hit ("start type size ring|device")
// to out, and with a destination saves each sized hit as
// DEST/<type>/<start>.<type>. Returns the exit code: 0, or 1 when the image
// cannot be opened or a file cannot be written.
int RunCarveMode(const char* imagePath, const char* destination, FILE* out);
