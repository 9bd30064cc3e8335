// The carve mode of the image tool: the RAW search over an image, the hits the
// scan left unsized sized on the image, and each carved file saved.
#pragma once
#include <cstdio>

class IStorageDevice;

// Scans the image, prints one line per hit ("start type size ring|device|
// unsized") to out, and with a destination saves each sized hit as
// DEST/<type>/<start>.<type>. Returns 0, or 3 when a file cannot be written.
int RunCarveMode(IStorageDevice* image, const char* destination, FILE* out);
