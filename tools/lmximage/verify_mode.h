// The verify mode of the image tool: the MD5 an image stores of its media,
// checked against the media read back, with progress.
#pragma once
#include <cstdio>

class IStorageDevice;

// Prints "stored MD5 X", "computed MD5 Y" and the verdict to out, progress to
// progress. Returns 0 when they match, 6 when not (or a sector would not
// read), 2 when the image stores no MD5.
int RunVerifyMode(IStorageDevice* image, const char* name, FILE* out, FILE* progress);
